#pragma once
// The settings stores: TAbstractStore reads, writes and erases string values by
// section and key between Open and Close; TIniFileStore keeps them in an INI file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix {

// Removes leading and trailing characters of code 32 or below.
std::string TrimControl(const std::string& s);

class TAbstractStore;
class TIniFile;

// What uses a store (the settings' state objects) hears of its end through this.
class IStoreClient {
public:
    virtual void StoreDestroyed(TAbstractStore* store) = 0;

protected:
    ~IStoreClient() = default;
};

class TAbstractStore {
public:
    TAbstractStore() = default;
    TAbstractStore(const TAbstractStore&) = delete;
    TAbstractStore& operator=(const TAbstractStore&) = delete;
    // Tells every state object that uses the store that it is gone.
    virtual ~TAbstractStore();

    // Nesting depth of Open/Close; 0 while the store is closed.
    int OpenCount() const { return FOpenCount; }

    // Opens the backing file when the depth goes from 0 to 1.
    void Open();
    // Flushes and releases the backing file when the depth goes back to 0. The depth
    // is lowered also when the flush fails; its error is passed on.
    void Close();

    // Runs action between Open and Close. The store is closed also when the action
    // fails; the action's error then goes on, and a failing close is not reported twice.
    template <class F>
    void WithOpen(F&& action)
    {
        Open();
        try {
            action();
        } catch (...) {
            try {
                Close();
            } catch (...) {
            }
            throw;
        }
        Close();
    }

    virtual std::string ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) = 0;
    virtual void WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
    virtual void EraseSection(const std::string& section) = 0;

    // ReadString converted to a signed integer (after trimming), or the default
    // when the text is not an integer.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

    // A problem with the backing file found while opening it that the user
    // should hear of once (for example a damaged file that is left alone); empty
    // when there is none or it has been handed out already.
    virtual std::string TakeProblem() { return std::string(); }

    // State objects register themselves so that they hear of the store's end.
    void AddState(IStoreClient* state);
    void RemoveState(IStoreClient* state);

protected:
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;

private:
    int FOpenCount = 0;
    std::vector<IStoreClient*> FStates;
};

class TIniFileStore : public TAbstractStore {
public:
    TIniFileStore();
    ~TIniFileStore() override;

    // The file name; empty: the executable's name with the extension ".INI".
    std::string IniFileName;
    // Place the file (its name part only) in the executable's directory.
    bool UseExeDir = false;

    // The file name before the directory is added.
    std::string GetIniFileName() const;
    // The full path of the settings file.
    std::string GetIniFilePath() const;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) override;
    void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    void EraseSection(const std::string& section) override;
    // "The settings file <path> is larger than ... " once, after a file too large
    // to be read was met; the file is then neither read nor written.
    std::string TakeProblem() override;

    // Overrides the executable's path used by the location rule (tests only; empty:
    // the running program's own path).
    std::string ExePathForTesting;

protected:
    void DoOpen() override;
    void DoClose() override;

private:
    std::string ExePath() const;
    // The open file, present only while the store is open. A read or write outside
    // Open/Close opens it for that one call.
    std::unique_ptr<TIniFile> FIniFile;
    std::string FProblem;
    bool FProblemTold = false;
};

} // namespace vorlix
