#pragma once
// State objects of a window: TAbstractState chains itself into the window's
// creation, close-query and destruction notifications so that its values are
// restored while the window is created and saved when it closes.
// TComponentState keeps named properties of the window's controls, declared as a
// list of "ControlName.Property" entries.

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/SettingsSchema.h"
#include "settings/IniFileStore.h"

class QObject;

namespace vorlix {

class TAbstractStore;
class TStateOwner;

class TAbstractState : public IStoreClient {
public:
    explicit TAbstractState(TStateOwner* owner);
    TAbstractState(const TAbstractState&) = delete;
    TAbstractState& operator=(const TAbstractState&) = delete;
    // Puts the window's previous notification handlers back.
    virtual ~TAbstractState();

    // Restores and saves take place only while true; false once the store is gone.
    bool Active = true;
    // The INI section, used unchanged.
    std::string Section;

    TAbstractStore* Storage() const { return FStorage; }
    void SetStorage(TAbstractStore* store);

    // Fired after a save and after a restore.
    std::function<void(TAbstractState* Sender)> OnSaveState;
    std::function<void(TAbstractState* Sender)> OnRestoreState;

    // A restore has run.
    bool Restored() const { return FRestored; }
    // A save has run since the last restore.
    bool Saved() const { return FSaved; }

    void RestoreState();
    // Does nothing before the first restore. An error leaves Saved unchanged.
    void SaveState();

    // Takes over the window's OnCreate, OnCloseQuery and OnDestroy, keeping the
    // handlers set before, which the new ones call.
    virtual void InstallHooks();

    // Called by the store when it is destroyed.
    void StoreDestroyed(TAbstractStore* store) override;

    TStateOwner* Owner() const { return FOwner; }

protected:
    virtual void ReadState() = 0;
    virtual void WriteState() = 0;
    // Runs in the creation hook after the restore (also when it failed or did not run).
    virtual void AfterCreate() {}

    bool FRestored = false;
    bool FSaved = false;

private:
    TStateOwner* FOwner;
    TAbstractStore* FStorage = nullptr;
    bool FHooked = false;
    std::function<void(QObject*)> FPrevCreate;
    std::function<void(QObject*, bool&)> FPrevCloseQuery;
    std::function<void(QObject*)> FPrevDestroy;
};

// The kinds of persistable property.
enum class TPropertyKind { pkBoolean, pkText, pkStringList };

struct TPropertyInfo {
    QString Name; // declared name, as written into the key
    TPropertyKind Kind;
};

// The persistable properties of one control.
class TPropertyList {
public:
    explicit TPropertyList(QObject* control);
    // Found by name, ignoring case; nullptr when the control has no such property.
    const TPropertyInfo* Find(const QString& name) const;
    const std::vector<TPropertyInfo>& Properties() const { return FProperties; }

    // Access to a property of the control by its kind.
    static bool GetBoolean(QObject* control);
    // Sets the state; a change acts as a click on the control (its click handler runs).
    static void SetBoolean(QObject* control, bool value);
    static QString GetText(QObject* control);
    static void SetText(QObject* control, const QString& value);
    static QStringList GetStringList(QObject* control);
    static void SetStringList(QObject* control, const QStringList& value);

private:
    std::vector<TPropertyInfo> FProperties;
};

class TComponentState;

// Worker of one save or restore: the section, the current key prefix and the store.
class TDataFiler {
public:
    TDataFiler(TComponentState& state, TAbstractStore& store);
    void WriteProperty(QObject* control, const TPropertyInfo& property);
    void ReadProperty(QObject* control, const TPropertyInfo& property);

    std::string KeyPrefix;

private:
    std::string Section;
    TAbstractStore& Store;
};

class TComponentState : public TAbstractState {
public:
    explicit TComponentState(TStateOwner* owner);

    // Most list entries read back from a "Count"; protects against a damaged file
    // claiming billions of entries.
    static constexpr int MaxListCount = settings::MaxListCount;

    // The entries "ComponentName.PropertyName", in order.
    QStringList StoredProperties() const;
    void SetStoredProperties(const QStringList& entries);

    // Binds the entries to the window's controls again; entries naming no control
    // are removed.
    void ResolveStoredProperties();

    void InstallHooks() override;

protected:
    void ReadState() override;
    void WriteState() override;

private:
    struct TEntry {
        QString Text;
        QPointer<QObject> Control;
    };
    // Drops entries whose control is gone and renames the others after their control.
    void RefreshEntries();
    // Calls action(control, property) for every bound entry whose property the
    // control has, with the filer's key prefix set to that control.
    template <class F>
    void ForEachStoredProperty(TDataFiler& filer, F&& action);
    QObject* FindComponent(const QString& name) const;

    std::vector<TEntry> FEntries;
};

// Splits "Component.Property" at its first "." and trims both parts of characters
// of code 32 or below; false when either part is empty.
bool SplitStoredProperty(const QString& entry, QString& component, QString& property);

} // namespace vorlix
