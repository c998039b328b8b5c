/*
 * Saves and restores a window's settings through an INI store. TAbstractState chains itself into
 * the owner window's create, close-query and destroy handlers: it calls RestoreState on creation
 * and SaveState on close or destruction, and a store shared by the window's state objects is kept
 * open across one close. TComponentState binds its "Control.Property" entries to the window's
 * descendants by object name. On each save or restore it renames the entries after their controls
 * and hands each bound property to a TDataFiler. TPropertyList decides which properties a control
 * has and reads or sets them by kind; the filer maps them to keys of the state's section, with an
 * item list in its own section "Section.Control.Items".
 */
#include "settings/ComponentState.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "core/Error.h"
#include "platform/Platform.h"
#include "settings/StateOwner.h"
#include "settings/HistoryComboBox.h"
#include "settings/IniFileStore.h"

namespace vorlix {

namespace {

// Values travel between the controls and the file through the edit fields'
// reversible mapping: bytes that are not UTF-8 (a folder's name, a Latin-1 text
// of an older file) show as private-use characters and are written back as the
// very bytes they came from, so a save never changes or grows what it read.
std::string Bytes(const QString& text)
{
    return PathFromEditText(text);
}

QString FromBytes(const std::string& bytes)
{
    return EditTextFromPath(bytes);
}

// Drops leading and trailing characters of code 32 or below (spaces, tabs, line breaks, other
// control codes); e.g. " \tabc \r" gives "abc", and an all-blank string gives an empty one.
QString TrimControl(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

} // namespace

// Splits at the first dot, so "Edit1.Font.Size" yields component "Edit1" and property "Font.Size";
// once a dot is found both outputs are assigned before the empty check, so a false return may
// still leave them changed.
bool SplitStoredProperty(const QString& entry, QString& component, QString& property)
{
    const qsizetype dot = entry.indexOf(u'.');
    if (dot < 0)
        return false;
    component = TrimControl(entry.left(dot));
    property = TrimControl(entry.mid(dot + 1));
    return !component.isEmpty() && !property.isEmpty();
}

// ---------------------------------------------------------------- TAbstractState

TAbstractState::TAbstractState(TStateOwner* owner) : FOwner(owner)
{
}

// Leaves the store first so that the store holds no pointer to this object; the owner's handlers
// are moved back only if this object installed its own.
TAbstractState::~TAbstractState()
{
    if (FStorage)
        FStorage->RemoveState(this);
    if (FHooked && FOwner) {
        FOwner->OnCreate = std::move(FPrevCreate);
        FOwner->OnCloseQuery = std::move(FPrevCloseQuery);
        FOwner->OnDestroy = std::move(FPrevDestroy);
    }
}

// Moves the registration: the old store's list is left before the new one is joined, and setting
// the same store again does nothing, so this path never adds a duplicate.
void TAbstractState::SetStorage(TAbstractStore* store)
{
    if (FStorage == store)
        return;
    if (FStorage)
        FStorage->RemoveState(this);
    FStorage = store;
    if (FStorage)
        FStorage->AddState(this);
}

// Only the store this object is registered with can detach it; the state then goes inactive, so
// the hooks skip restore and save from then on.
void TAbstractState::StoreDestroyed(TAbstractStore* store)
{
    if (FStorage != store)
        return;
    FStorage = nullptr;
    Active = false;
}

// FSaved is cleared first, so a save is due again after this restore; FRestored and the handler
// come after ReadState returns, so a throwing ReadState skips both.
void TAbstractState::RestoreState()
{
    FSaved = false;
    ReadState();
    FRestored = true;
    if (OnRestoreState)
        OnRestoreState(this);
}

// Keeps defaults from overwriting the file: until a restore has run, the controls hold nothing
// read from it. FSaved is set last, so a throw leaves it false and the destroy hook tries the save
// again.
void TAbstractState::SaveState()
{
    if (!FRestored)
        return;
    WriteState();
    if (OnSaveState)
        OnSaveState(this);
    FSaved = true;
}

// Installs once per object: a second install would store this object's own handlers as the
// "previous" ones, and they would then call themselves.
void TAbstractState::InstallHooks()
{
    if (FHooked || !FOwner)
        return;
    FHooked = true;
    FPrevCreate = FOwner->OnCreate;
    FPrevCloseQuery = FOwner->OnCloseQuery;
    FPrevDestroy = FOwner->OnDestroy;

    // Order on creation: the earlier handler, then the restore, then AfterCreate in its own Guard,
    // so a failing restore or a reported store problem does not stop AfterCreate.
    FOwner->OnCreate = [this](QObject* sender) {
        if (FPrevCreate)
            FPrevCreate(sender);
        if (Active)
            FOwner->Guard([this] {
                RestoreState();
                // What the store found wrong with its file is told once, by the
                // first state object restored from it.
                if (FStorage)
                    if (std::string problem = FStorage->TakeProblem(); !problem.empty())
                        throw EVorlixError(problem);
            });
        FOwner->Guard([this] { AfterCreate(); });
    };
    FOwner->OnCloseQuery = [this](QObject* sender, bool& canClose) {
        // The state objects of a window share its store: the outermost hook holds
        // it open around the others, so that a close writes the file once and a
        // write that fails is told once.
        TAbstractStore* store = Active ? FStorage : nullptr;
        // Close is called only when Open has succeeded, so opens and closes stay paired even if
        // Open throws inside Guard.
        bool opened = false;
        if (store)
            FOwner->Guard([&] {
                store->Open();
                opened = true;
            });
        if (FPrevCloseQuery)
            FPrevCloseQuery(sender, canClose);
        // Saves only if the earlier handlers still allow the close; a refused close writes
        // nothing.
        if (canClose && Active)
            FOwner->Guard([this] { SaveState(); });
        if (opened)
            FOwner->Guard([store] { store->Close(); });
    };
    // Saves only what no close has saved, e.g. for a window destroyed without a close query; the
    // save runs before the earlier handler.
    FOwner->OnDestroy = [this](QObject* sender) {
        if (Active && !FSaved)
            FOwner->Guard([this] { SaveState(); });
        if (FPrevDestroy)
            FPrevDestroy(sender);
    };
}

// ---------------------------------------------------------------- TPropertyList

TPropertyList::TPropertyList(QObject* control)
{
    // The three kinds of property the program keeps: a button's checked state,
    // and a combo box's (or edit field's) text and item list.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // A button that cannot be checked gets no property, so its entries are skipped.
        if (button->isCheckable())
            FProperties.push_back({QStringLiteral("Checked"), TPropertyKind::pkBoolean});
    } else if (qobject_cast<QComboBox*>(control)) {
        FProperties.push_back({QStringLiteral("Text"), TPropertyKind::pkText});
        FProperties.push_back({QStringLiteral("Items"), TPropertyKind::pkStringList});
    } else if (qobject_cast<QLineEdit*>(control)) {
        FProperties.push_back({QStringLiteral("Text"), TPropertyKind::pkText});
    }
}

const TPropertyInfo* TPropertyList::Find(const QString& name) const
{
    for (const TPropertyInfo& info : FProperties)
        if (info.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &info;
    return nullptr;
}

// Any control that is not a button reads as unchecked.
bool TPropertyList::GetBoolean(QObject* control)
{
    auto* button = qobject_cast<QAbstractButton*>(control);
    return button && button->isChecked();
}

void TPropertyList::SetBoolean(QObject* control, bool value)
{
    auto* button = qobject_cast<QAbstractButton*>(control);
    // Returning on an unchanged value keeps a restore from emitting clicked for controls already
    // in the stored state.
    if (!button || button->isChecked() == value)
        return;
    button->setChecked(value);
    // A changed state counts as a click: the control's click handler runs, also
    // for a disabled box.
    emit button->clicked(value);
}

// THistoryComboBox is tested before QComboBox because it is also one; its text is taken from its
// own edit field.
QString TPropertyList::GetText(QObject* control)
{
    if (auto* history = qobject_cast<THistoryComboBox*>(control))
        return history->Text();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    return QString();
}

void TPropertyList::SetText(QObject* control, const QString& value)
{
    if (auto* history = qobject_cast<THistoryComboBox*>(control))
        history->SetText(value);
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setEditText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
}

QStringList TPropertyList::GetStringList(QObject* control)
{
    if (auto* history = qobject_cast<THistoryComboBox*>(control))
        return history->Items();
    // A control that is not a combo box gives an empty list.
    QStringList items;
    if (auto* combo = qobject_cast<QComboBox*>(control))
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
    return items;
}

void TPropertyList::SetStringList(QObject* control, const QStringList& value)
{
    if (auto* history = qobject_cast<THistoryComboBox*>(control)) {
        history->SetItems(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // The edit text is kept across clear and addItems and put back only for an editable box; a
        // non-editable box shows whatever addItems selects.
        const QString text = combo->currentText();
        combo->clear();
        combo->addItems(value);
        if (combo->isEditable())
            combo->setEditText(text);
    }
}

// ---------------------------------------------------------------- TDataFiler

TDataFiler::TDataFiler(TComponentState& state, TAbstractStore& store) : Section(state.Section), Store(store)
{
}

void TDataFiler::WriteProperty(QObject* control, const TPropertyInfo& property)
{
    const std::string key = KeyPrefix + Bytes(property.Name);
    switch (property.Kind) {
    case TPropertyKind::pkBoolean:
        // A boolean is stored as the schema's true or false text.
        Store.WriteString(Section, key,
                          std::string(TPropertyList::GetBoolean(control) ? settings::TrueText : settings::FalseText));
        break;
    case TPropertyKind::pkText:
        // The text is trimmed of leading and trailing characters of code 32 or below before it is
        // written.
        Store.WriteString(Section, key, TrimControl(Bytes(TPropertyList::GetText(control))));
        break;
    case TPropertyKind::pkStringList: {
        const std::string listSection = Section + "." + key;
        const QStringList items = TPropertyList::GetStringList(control);
        // The list section is erased first so that items of a longer earlier list do not survive;
        // an empty list leaves no section, not even a Count of 0.
        Store.EraseSection(listSection);
        if (!items.isEmpty()) {
            Store.WriteInteger(listSection, std::string(settings::ListCountKey), static_cast<std::int32_t>(items.size()));
            for (qsizetype i = 0; i < items.size(); ++i)
                Store.WriteString(listSection, settings::ListItemKey(static_cast<int>(i)), Bytes(items[i]));
        }
        break;
    }
    }
}

void TDataFiler::ReadProperty(QObject* control, const TPropertyInfo& property)
{
    const std::string key = KeyPrefix + Bytes(property.Name);
    switch (property.Kind) {
    case TPropertyKind::pkBoolean: {
        // The current value is the default, so a missing key leaves the control as it is.
        const bool current = TPropertyList::GetBoolean(control);
        const QString value = FromBytes(TrimControl(
            Store.ReadString(Section, key, std::string(current ? settings::TrueText : settings::FalseText))));
        // A value matching neither the true nor the false text (case ignored) changes nothing.
        if (value.compare(FromBytes(std::string(settings::TrueText)), Qt::CaseInsensitive) == 0)
            TPropertyList::SetBoolean(control, true);
        else if (value.compare(FromBytes(std::string(settings::FalseText)), Qt::CaseInsensitive) == 0)
            TPropertyList::SetBoolean(control, false);
        break;
    }
    case TPropertyKind::pkText: {
        const std::string current = Bytes(TPropertyList::GetText(control));
        TPropertyList::SetText(control, FromBytes(TrimControl(Store.ReadString(Section, key, current))));
        break;
    }
    case TPropertyKind::pkStringList: {
        const std::string listSection = Section + "." + key;
        // "Count" is read as text so that a value that is not a number counts as 0.
        const std::string countText = TrimControl(Store.ReadString(listSection, std::string(settings::ListCountKey), "0"));
        int count = 0;
        bool ok = false;
        // A text that is not a number, or one beyond int such as "5000000000", fails toInt and
        // leaves count at 0. A negative count passes the min but fails the test below.
        const int parsed = FromBytes(countText).toInt(&ok, 10);
        if (ok)
            count = std::min(parsed, TComponentState::MaxListCount);
        if (count > 0) {
            // A missing key gives an empty entry; a "Count" with none of its keys
            // present is no list at all and leaves the item list unchanged. (A
            // value read from the file never holds a line break, so "\n" marks
            // a missing key.)
            const std::string missing = "\n";
            QStringList items;
            bool anyPresent = false;
            for (int i = 0; i < count; ++i) {
                const std::string item = Store.ReadString(listSection, settings::ListItemKey(i), missing);
                anyPresent = anyPresent || item != missing;
                items << (item == missing ? QString() : FromBytes(item));
            }
            if (anyPresent)
                TPropertyList::SetStringList(control, items);
        }
        break;
    }
    }
}

// ---------------------------------------------------------------- TComponentState

TComponentState::TComponentState(TStateOwner* owner) : TAbstractState(owner)
{
}

QStringList TComponentState::StoredProperties() const
{
    QStringList list;
    for (const TEntry& entry : FEntries)
        list << entry.Text;
    return list;
}

// Replacing the entries drops every binding; ResolveStoredProperties, which InstallHooks calls,
// binds them again.
void TComponentState::SetStoredProperties(const QStringList& entries)
{
    FEntries.clear();
    for (const QString& text : entries)
        FEntries.push_back({text, nullptr});
}

// Searches all descendants, not only direct children, and returns the first one in findChildren's
// order whose name matches ignoring case; later objects with the same name are never found.
QObject* TComponentState::FindComponent(const QString& name) const
{
    if (!Owner())
        return nullptr;
    const auto children = Owner()->findChildren<QObject*>();
    for (QObject* child : children)
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

void TComponentState::ResolveStoredProperties()
{
    // Walks backwards so that erasing entry i does not shift the entries still to be visited.
    for (std::size_t i = FEntries.size(); i-- > 0;) {
        QString component, property;
        QObject* control = nullptr;
        if (SplitStoredProperty(FEntries[i].Text, component, property))
            control = FindComponent(component);
        if (!control)
            FEntries.erase(FEntries.begin() + static_cast<long>(i));
        else
            FEntries[i].Control = control;
    }
}

void TComponentState::InstallHooks()
{
    TAbstractState::InstallHooks();
    ResolveStoredProperties();
}

// Control is a QPointer, so a deleted control reads as null here and its entry is dropped.
void TComponentState::RefreshEntries()
{
    for (std::size_t i = FEntries.size(); i-- > 0;) {
        QString component, property;
        if (!SplitStoredProperty(FEntries[i].Text, component, property) || !FEntries[i].Control) {
            FEntries.erase(FEntries.begin() + static_cast<long>(i));
            continue;
        }
        // A renamed control renames its entry, e.g. "Edit1.Text" whose control is now "NameEdit"
        // becomes "NameEdit.Text".
        FEntries[i].Text = FEntries[i].Control->objectName() + u'.' + property;
    }
}

void TComponentState::WriteState()
{
    TAbstractStore* store = Storage();
    if (!store)
        return;
    TDataFiler filer(*this, *store);
    // The first failure ends the save; the store is closed all the same and the
    // error goes to the caller.
    store->WithOpen([&] {
        // Entries are refreshed on each save, so the keys follow the controls' current object
        // names.
        RefreshEntries();
        ForEachStoredProperty(filer, [&](QObject* control, const TPropertyInfo& info) {
            filer.WriteProperty(control, info);
        });
    });
}

template <class F>
void TComponentState::ForEachStoredProperty(TDataFiler& filer, F&& action)
{
    for (const TEntry& entry : FEntries) {
        QString component, property;
        if (!SplitStoredProperty(entry.Text, component, property) || !entry.Control)
            continue;
        // The property list is rebuilt per entry; an entry naming a property its control lacks,
        // e.g. "Button1.Text", is skipped.
        const TPropertyList properties(entry.Control);
        const TPropertyInfo* info = properties.Find(property);
        if (!info)
            continue;
        // The key uses the control's current name and the declared property name, so the entry
        // "edit1.text" on control "Edit1" writes key "Edit1.Text".
        filer.KeyPrefix = Bytes(entry.Control->objectName()) + ".";
        action(entry.Control, *info);
    }
}

void TComponentState::ReadState()
{
    // Set before anything can return or throw, so a restore that finds no store or fails still
    // allows later saves.
    FRestored = true;
    TAbstractStore* store = Storage();
    if (!store)
        return;
    // Nothing of a restore is ever reported: a value that cannot be read or set
    // leaves its control as it is.
    try {
        TDataFiler filer(*this, *store);
        store->WithOpen([&] {
            RefreshEntries();
            ForEachStoredProperty(filer, [&](QObject* control, const TPropertyInfo& info) {
                try {
                    filer.ReadProperty(control, info);
                } catch (...) {
                }
            });
        });
    } catch (...) {
    }
}

} // namespace vorlix
