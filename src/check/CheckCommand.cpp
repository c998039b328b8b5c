/*
 * Turns vorlix-check's argument bytes into a TCheckCommand. ParseCheckCommand passes each argument
 * through ArgumentText into Qt's command-line parser and answers help and version at once. It
 * checks how --journal, --undo and --fix combine, then builds the scan options in layers: the
 * settings file (or the window's start-up checks) first, the on/off options on top in the order
 * given, then the texts, mask, excludes and warnings. Values come back to bytes through
 * ArgumentBytes, so bytes that are not UTF-8 survive the round trip. ReadSettingsFile and
 * ReadRegularFile read the settings file through one size-limited descriptor, and Excluded decides
 * which walked entries the scan leaves out.
 */
#include "check/CheckCommand.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "core/Ascii.h"
#include "core/Utf8.h"
#include "core/SettingsSchema.h"
#include "settings/IniFile.h"
#include "settings/IniFileStore.h"

namespace vorlix::check {

namespace {

// A settings file written by the window is a few kilobytes; anything beyond this
// is not one, and is refused before it costs time or memory.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;


// An on/off choice: "--name" turns it on, "--no-name" off.
struct TSwitch {
    // The long name; its off form is this name with "no-" in front, built by WithNo and matched in
    // the same ordered pass.
    const char* Name;
    // Tested as *Short, so an empty string means no short form; a set one also works inside
    // compacted short options such as -ra.
    const char* Short; // one letter, or empty
    const char* Help;
    // Returns a reference into the given options, so the one entry serves to set the field to true
    // or false when the option pass reaches it.
    bool& (*Field)(TScanOptions&);
};

// The order here is the order of the switches in the help text; --replace and --with are inserted
// right after case-sensitive.
const TSwitch kSwitches[] = {
    {"check-length", "", "Check length (max 64).", [](TScanOptions& o) -> bool& { return o.Settings.CheckLength; }},
    {"check-space", "", "Check space in filename.", [](TScanOptions& o) -> bool& { return o.Settings.CheckSpace; }},
    {"fix-space", "", "Replace by underscore (repair of --check-space).",
     [](TScanOptions& o) -> bool& { return o.Settings.RenameSpace; }},
    {"check-uppercase", "", "Check all chars uppercase.",
     [](TScanOptions& o) -> bool& { return o.Settings.CheckUppercase; }},
    {"fix-uppercase", "", "Make sentencecase (repair of --check-uppercase).",
     [](TScanOptions& o) -> bool& { return o.Settings.RenameUppercase; }},
    {"check-lowercase", "", "Check all chars lowercase.",
     [](TScanOptions& o) -> bool& { return o.Settings.CheckLowercase; }},
    {"fix-lowercase", "", "Make sentencecase (repair of --check-lowercase).",
     [](TScanOptions& o) -> bool& { return o.Settings.RenameLowercase; }},
    {"check-extension", "", "Extension must be lowercase.",
     [](TScanOptions& o) -> bool& { return o.Settings.CheckExtension; }},
    {"fix-extension", "", "Make lowercase extensions (repair of --check-extension).",
     [](TScanOptions& o) -> bool& { return o.Settings.RenameExtension; }},
    {"check-double", "", "Double space or underscore.",
     [](TScanOptions& o) -> bool& { return o.Settings.CheckDoubleSpace; }},
    {"fix-double", "", "Remove double character (repair of --check-double).",
     [](TScanOptions& o) -> bool& { return o.Settings.RenameDoubleSpace; }},
    {"custom-replace", "", "Use custom replace with the texts from --settings (--replace turns it on too).",
     [](TScanOptions& o) -> bool& { return o.Settings.UseCustomReplace; }},
    {"case-sensitive", "", "Casesensitive: the custom replace matches letter case exactly.",
     [](TScanOptions& o) -> bool& { return o.Settings.CustomReplaceCaseSensitive; }},
    {"recursive", "r", "Descend into subdirectories.", [](TScanOptions& o) -> bool& { return o.Recursive; }},
    {"all", "a", "Show all files: list the files that need no renaming too.",
     [](TScanOptions& o) -> bool& { return o.Settings.ShowAll; }},
};

// The repairs, each with the check it belongs to (a repair acts only with it).
struct TRepair {
    const char* Repair;
    const char* Check;
    // Member pointers, applied to options.Settings only after the settings file and all options
    // are merged, to find a repair left on without its check.
    bool TRuleSettings::*RepairField;
    bool TRuleSettings::*CheckField;
};

// Each entry gives one warning when its repair ends up on and its check off, e.g. --fix-space
// given while neither the file nor the command line turns on check-space.
const TRepair kRepairs[] = {
    {"fix-space", "check-space", &TRuleSettings::RenameSpace, &TRuleSettings::CheckSpace},
    {"fix-uppercase", "check-uppercase", &TRuleSettings::RenameUppercase, &TRuleSettings::CheckUppercase},
    {"fix-lowercase", "check-lowercase", &TRuleSettings::RenameLowercase, &TRuleSettings::CheckLowercase},
    {"fix-extension", "check-extension", &TRuleSettings::RenameExtension, &TRuleSettings::CheckExtension},
    {"fix-double", "check-double", &TRuleSettings::RenameDoubleSpace, &TRuleSettings::CheckDoubleSpace},
};

// Appended after the generated help; it describes formats and behaviour carried out by other code,
// so it is text only and sets nothing here.
const char* const kEpilog = R"(
Without --fix nothing on disk changes: a file that a repair would rename is
listed "must-be-renamed" with the name it would get. With --fix the files are
renamed as the window renames them: never over another file, never into
another directory.

--settings FILE is read first (a missing key keeps the window's default); the
options given here go on top of it, whatever their order. Every on/off option
has a --no-... form (--no-check-length, --no-recursive, ...) to turn off what
the file turns on. A repair acts only with its check. The repairs and "Use
custom replace" are not kept in the settings file: give them here.
"--settings user" reads the installed window's own file
($XDG_CONFIG_HOME/Vorlix/Vorlix.ini, or ~/.config/Vorlix/Vorlix.ini).
Without --settings every option is off and the mask is *.*; when no check is
named either (no --check-..., --no-check-..., --replace or --custom-replace),
the checks the window starts with are made: --check-length and
--check-extension.

A DIR is walked (its files by the mask, its subdirectories with -r); a FILE is
checked by its own name, whatever the mask, and its folder is not walked. The
walk leaves out .git, .hg and .svn folders (unless --no-default-excludes) and
whatever an --exclude GLOB matches: "*.tmp" or "build" match names at any
depth, "docs/old/*" the paths below a DIR.

Output: one line per listed file, in the byte order of the paths (the order
of LC_ALL=C sort), so that two runs over the same tree agree:
  STATUS<TAB>PATH<TAB>RULES[<TAB>NEW-NAME]
STATUS is no-need-to-rename, is-renamed (PATH is then the new path) or
must-be-renamed. RULES names the rules the name broke, comma-separated in
this order: length, space, uppercase, lowercase, extension, double, custom
(the custom replace applied); for is-renamed, the rules whose repairs renamed
the file; "-" for none. NEW-NAME is the name a repair proposes, or the one a
failed rename tried. Control characters, backslashes and bytes that are not
UTF-8 are written as \t, \n, \\, \xHH; so are, byte by byte, the line and
paragraph separators and the direction marks, which could reorder or split a
line. The last line is
  Summary: N no need to rename, N is renamed, N must be renamed
Each rename that failed also writes a line
"cannot rename PATH to NEW-NAME: REASON" on stderr (the name already taken, a
read-only file system, no permission, a name the file system does not allow,
the file changed meanwhile, ...).

--json writes JSON Lines instead, one object per listed file,
  {"status":"must-be-renamed","path":"...","rules":["space"],
   "new_name":"...","reason":"..."}
("rules" always, as a list, empty for none; "new_name" only where there is
one, "reason" only for a failed rename), and last
  {"summary":{"no_need_to_rename":N,"is_renamed":N,"must_be_renamed":N}}.
A path or name that is not valid UTF-8 shows U+FFFD for its odd bytes in
"path" or "new_name", and comes with its exact bytes in "path_bytes" or
"new_name_bytes", base64-encoded (RFC 4648, with padding): where those are
present, decode them instead.
DEL, the C1 controls, the separators and the direction marks are written as
\uXXXX there too. --replace and --with take at most 255 bytes (the longest
file name); a repair that would make a longer name is not proposed, and is
reported with its reason.

--fix --journal FILE records each rename in FILE, a new file, before the
rename is made: the folder (its absolute path and identity), the old and the
new name, and the file's identity. A run that is stopped, even killed, leaves
a record of every rename it made. --undo FILE renames the files back, the
newest rename first, only while the folder and the file are the ones
recorded, and never over another file; --undo FILE --journal FILE2 records
the undo in turn. One line per record:
  STATUS<TAB>PATH<TAB>OLD-NAME
PATH is the renamed path as recorded; STATUS is restored, unchanged (the
file has its old name already: taken back before, or its run was stopped
before the rename) or skipped. Each skipped record also writes
"cannot undo PATH to OLD-NAME: REASON" on stderr (the folder or the file was
replaced, moved or deleted since, the old name is taken, ...). The last line
is
  Summary: N restored, N unchanged, N skipped
With --json: {"status":"restored","path":"...","old_name":"...","reason":"..."}
per record ("reason" for skipped ones, "_bytes" fields as above) and
{"summary":{"restored":N,"unchanged":N,"skipped":N}}. A journal whose last
record was cut short by a killed run is used without it (said on stderr);
one that is damaged elsewhere, or larger than 256 MiB, is refused. The
format is in vorlix-check(1).

A progress line goes to stderr when stderr is a terminal.

Exit status: 0 when nothing must be renamed, 1 when something must be renamed,
2 on a usage error or an I/O error (such as a directory that cannot be read,
or a journal that cannot be written or read), with a message on stderr.
--undo: 0 when everything is back, 1 when something was skipped, 2 as above.
)";

// The option names and help strings passed here are ASCII literals, so Latin-1 conversion keeps
// them unchanged.
QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

// "recursive" gives "no-recursive": the hidden off form registered for each switch and compared
// against the parsed option names.
QString WithNo(const char* name)
{
    return QStringLiteral("no-") + Latin(name);
}

// Lets a stored check-box value match its word in any ASCII letter case.
bool SameAscii(std::string_view a, std::string_view b)
{
    return EqualsIgnoringAsciiCase(a, b);
}

std::string SystemError(int error)
{
    return std::strerror(error);
}

// Turns each failure of ReadRegularFile into an EVorlixError naming the path; on success the whole
// file comes back, at most 16 MiB (16 << 20 bytes).
std::string ReadSettingsText(const std::string& path)
{
    TFileRead read = ReadRegularFile(path, kMaxSettingsBytes);
    switch (read.Failure) {
    case TFileRead::TFailure::None: break;
    case TFileRead::TFailure::System:
        throw EVorlixError("cannot read settings file " + path + ": " + SystemError(read.Error));
    case TFileRead::TFailure::NotRegular: throw EVorlixError("settings file " + path + " is not a regular file");
    case TFileRead::TFailure::TooLarge:
        throw EVorlixError("settings file " + path + " is too large (more than 16 MiB)");
    }
    return std::move(read.Data);
}

// The window shows a stored text in a text field: bytes that are not UTF-8 come
// back from there as U+FFFD, and so they do here.
std::string AsWindowText(const std::string& bytes)
{
    // Decoding puts U+FFFD in place of each invalid sequence and re-encoding writes it as three
    // UTF-8 bytes; valid text comes back byte for byte.
    const QByteArray utf8 = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace

// Bytes that do not decode take 0xDC00 as their base, so a stray byte 0xE9 travels as the unit
// 0xDCE9; ArgumentBytes turns it back into 0xE9.
QString ArgumentText(std::string_view bytes)
{
    const std::u16string units = utf8::ToUtf16(bytes, 0xDC00);
    // QChar is one UTF-16 unit, so the decoded units are copied into the QString unit for unit.
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

// The limit the lengths of --replace and --with are checked against once custom replace is on.
constexpr std::size_t kLongestFileName = 255;

// Walks the UTF-16 units: a valid surrogate pair becomes one code point in UTF-8, a unit in
// DC80..DCFF the single byte it carries, any other unit its UTF-8 encoding.
std::string ArgumentBytes(const QString& text)
{
    std::string out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        // A high surrogate followed by a low one, e.g. D83D DE00: high 0x3D, low 0x200, giving
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1].unicode() >= 0xDC00 &&
            text[i + 1].unicode() <= 0xDFFF) {
            const char32_t high = unit - 0xD800u;
            const char32_t low = text[i + 1].unicode() - 0xDC00u;
            utf8::Append(out, 0x10000 + (high << 10) + low);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out.push_back(static_cast<char>(unit - 0xDC00)); // an odd byte of the argument
        } else {
            utf8::Append(out, unit); // a stray surrogate (not made by ArgumentText) becomes U+FFFD
        }
    }
    return out;
}

// Each stored control the scan takes is reset to its first-start value and then read from the
// file, so any earlier value in options for those fields is replaced; fields with no such control
// stay as they were.
void ReadSettingsFile(const std::string& path, TScanOptions& options)
{
    // A file that lacks only some keys is still used; only a missing section is refused.
    const TIniFile ini = TIniFile::FromText(path, ReadSettingsText(path));
    const std::string section(settings::ControlsSection);
    if (!ini.SectionExists(section))
        throw EVorlixError("settings file " + path + " has no [" + section + "] section");

    // The settings the scan takes from the stored controls; the others (the
    // histories, the folder) are the window's own.
    TRuleSettings& s = options.Settings;
    // Maps a stored control to the boolean it drives; nullptr means it is no check box here, and
    // the control is then tried as a text field.
    const auto checkBox = [&](settings::TSetting setting) -> bool* {
        switch (setting) {
        case settings::TSetting::CheckExtension: return &s.CheckExtension;
        case settings::TSetting::CheckLength: return &s.CheckLength;
        case settings::TSetting::CheckLowercase: return &s.CheckLowercase;
        case settings::TSetting::CheckSpace: return &s.CheckSpace;
        case settings::TSetting::CheckUppercase: return &s.CheckUppercase;
        case settings::TSetting::CheckDoubleSpace: return &s.CheckDoubleSpace;
        case settings::TSetting::CustomReplaceCaseSensitive: return &s.CustomReplaceCaseSensitive;
        // Recursive is kept in the scan options rather than in the rule settings.
        case settings::TSetting::Recursive: return &options.Recursive;
        case settings::TSetting::ShowAll: return &s.ShowAll;
        default: return nullptr;
        }
    };
    // Maps a stored control to the text it fills; a control that is neither a check box nor one of
    // these texts is skipped.
    const auto textField = [&](settings::TSetting setting) -> std::string* {
        switch (setting) {
        case settings::TSetting::CustomReplaceNew: return &s.CustomReplaceNew;
        case settings::TSetting::CustomReplaceOld: return &s.CustomReplaceOld;
        // An empty stored mask is turned into *.* later, in ParseCheckCommand.
        case settings::TSetting::Mask: return &options.Mask;
        default: return nullptr;
        }
    };
    // Each starts as the window's first-start value. A check box then takes "True"
    // or "False" in any letter case (any other value leaves it); a text field
    // takes its text trimmed, also when that leaves it empty.
    for (const settings::TStoredControl& control : settings::StoredControls) {
        // The key under which this control is stored in the section.
        const std::string key = settings::KeyOf(control);
        // The default is set first, so a missing key or a value that is neither word keeps it:
        // "TRUE" turns the box on, "yes" leaves the default.
        if (bool* value = checkBox(control.Setting)) {
            *value = settings::DefaultChecked(control);
            const std::string text = TrimControl(ini.ReadString(section, key, std::string()));
            if (SameAscii(text, settings::TrueText))
                *value = true;
            else if (SameAscii(text, settings::FalseText))
                *value = false;
        } else if (std::string* text = textField(control.Setting)) {
            *text = AsWindowText(TrimControl(ini.ReadString(section, key, std::string(control.Default))));
        }
    }
}

namespace {

// The settings file of the installed window: $XDG_CONFIG_HOME/Vorlix/Vorlix.ini,
// or ~/.config/Vorlix/Vorlix.ini.
std::string UserSettingsFile()
{
    // Taken only when absolute, as the XDG base directory rules require; an unset, empty or
    // relative value falls back to HOME.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/Vorlix/Vorlix.ini";
    const char* home = std::getenv("HOME");
    // Neither usable: an error rather than a path taken relative to the working folder.
    if (!home || !*home)
        throw EVorlixError("cannot find the user's settings file: neither XDG_CONFIG_HOME nor HOME is set");
    return std::string(home) + "/.config/Vorlix/Vorlix.ini";
}

// Does the command line choose what to check (a check turned on or off, or a
// custom replace)?
bool PicksChecks(const QStringList& given)
{
    // The names come without dashes; "no-check-..." and both "custom-replace" and
    // "no-custom-replace" count, so --no-check-length alone also stops the start-up checks, while
    // --with does not count.
    for (const QString& name : given)
        if (name.startsWith(QStringLiteral("check-")) || name.startsWith(QStringLiteral("no-check-")) ||
            name == QStringLiteral("replace") || name.endsWith(QStringLiteral("custom-replace")))
            return true;
    return false;
}

} // namespace

// The name is the part after the last slash: for "docs/old/a.tmp" a glob without a slash sees
// "a.tmp", one with a slash sees the whole path.
bool Excluded(std::string_view relative, bool isDirectory, const std::vector<std::string>& globs,
              bool defaultExcludes)
{
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    // The default excludes apply to directories only, so a regular file named .git is still
    // checked.
    if (isDirectory && defaultExcludes && (name == ".git" || name == ".hg" || name == ".svn"))
        return true;
    if (globs.empty())
        return false;
    const std::string path(relative), own(name);
    for (const std::string& glob : globs) {
        const bool byPath = glob.find('/') != std::string::npos;
        if (::fnmatch(glob.c_str(), byPath ? path.c_str() : own.c_str(), byPath ? FNM_PATHNAME : 0) == 0)
            return true;
    }
    return false;
}

// Help and version return before any other check; --undo returns before the scan options are
// built, so --settings and the switches are parsed but not applied with it.
TCheckCommand ParseCheckCommand(const std::vector<std::string>& arguments)
{
    QStringList args;
    // Every argument, the program name included, goes through ArgumentText so no byte is lost.
    for (const std::string& a : arguments)
        args << ArgumentText(a);
    // The parser takes the first entry as the program name, so an empty list gets one.
    if (args.isEmpty())
        args << QStringLiteral("vorlix-check");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks the names of the files in each DIR, and of each FILE, against the\n"
        "rules of Vorlix and, with --fix, repairs them by renaming the files."));
    // "-ra" is read as -r and -a rather than as one option named "ra".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Options after a path still count as options, e.g. "vorlix-check DIR -r".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);

    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption fix(QStringLiteral("fix"),
                                 QStringLiteral("Rename the files that the ticked repairs and the custom replace change."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Write JSON Lines (see below)."));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("Record each rename in FILE, a new file, before it is made, so "
                                                    "that --undo FILE can take it back (with --fix or --undo)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption undo(QStringLiteral("undo"),
                                  QStringLiteral("Take back the renames recorded in the journal FILE, newest first "
                                                 "(no DIR or FILE is given then)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Take the choices from the CheckFilenames section of a Vorlix.ini "
                                                     "(\"user\": the installed window's own file)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("Use custom replace: replace OLD in the name (not the extension)."),
                                     QStringLiteral("OLD"));
    const QCommandLineOption with(QStringLiteral("with"),
                                  QStringLiteral("The text put in place of OLD (default: empty, or from --settings)."),
                                  QStringLiteral("NEW"));
    const QCommandLineOption exclude(QStringLiteral("exclude"),
                                     QStringLiteral("Leave out of the walk what matches GLOB (repeatable): a GLOB "
                                                    "with a / matches the path below the DIR, any other the name."),
                                     QStringLiteral("GLOB"));
    const QCommandLineOption noDefaultExcludes(QStringLiteral("no-default-excludes"),
                                               QStringLiteral("Walk into .git, .hg and .svn folders too."));
    const QCommandLineOption mask(QStringLiteral("mask"),
                                  QStringLiteral("File mask: *.* takes every file, any other mask the files with its "
                                                 "extension, letter case ignored (default *.*)."),
                                  QStringLiteral("MASK"));
    // Options are listed in the help in the order they are added here.
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(settings);
    parser.addOption(fix);
    parser.addOption(journal);
    parser.addOption(undo);
    parser.addOption(json);
    for (const TSwitch& sw : kSwitches) {
        QStringList names;
        if (*sw.Short)
            names << Latin(sw.Short);
        names << Latin(sw.Name);
        parser.addOption(QCommandLineOption(names, Latin(sw.Help)));
        // The off form has no help text and is hidden, so the help lists only the on form of each
        // switch.
        QCommandLineOption off(WithNo(sw.Name), QString());
        off.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(off);
        // --replace and --with are added right after case-sensitive, so the help lists them beside
        // the custom-replace switches.
        if (std::string_view(sw.Name) == "case-sensitive") {
            parser.addOption(replace);
            parser.addOption(with);
        }
    }
    parser.addOption(mask);
    parser.addOption(exclude);
    parser.addOption(noDefaultExcludes);
    parser.addPositionalArgument(QStringLiteral("DIR|FILE"),
                                 QStringLiteral("A directory to walk, or a file to check by its name."),
                                 QStringLiteral("DIR|FILE..."));

    // Unknown options and missing values fail here; the parser's message, back in bytes, becomes
    // the usage error.
    if (!parser.parse(args))
        throw EUsageError(ArgumentBytes(parser.errorText()));

    TCheckCommand command;
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The generated first line names the program by how it was started.
        const qsizetype eol = text.indexOf(u'\n');
        // Everything from the first newline on is kept; only the generated first line is replaced
        // by a fixed usage line.
        text = QStringLiteral("Usage: vorlix-check [options] DIR|FILE...") + (eol < 0 ? QString() : text.mid(eol));
        command.Action = TCheckCommand::TAction::Help;
        command.HelpText = ArgumentBytes(text) + kEpilog;
        return command;
    }
    if (parser.isSet(version)) {
        command.Action = TCheckCommand::TAction::Version;
        return command;
    }

    // Kept in the order given; whether each is a directory or a file is not decided here.
    for (const QString& path : parser.positionalArguments())
        command.Paths.push_back(ArgumentBytes(path));
    command.Json = parser.isSet(json);
    // Only the name and its combination are checked here; the journal file itself is made later.
    if (parser.isSet(journal)) {
        command.Journal = ArgumentBytes(parser.value(journal));
        if (command.Journal.empty())
            throw EUsageError("--journal needs the name of a new file");
        if (!parser.isSet(fix) && !parser.isSet(undo))
            throw EUsageError("--journal records renames: give it with --fix or --undo");
    }
    // Checked before the paths: with --undo an empty path list is expected, without it one is
    // required.
    if (parser.isSet(undo)) {
        command.Action = TCheckCommand::TAction::Undo;
        command.UndoJournal = ArgumentBytes(parser.value(undo));
        if (!command.Paths.empty())
            throw EUsageError("--undo takes back what its journal records: give no DIR or FILE with it");
        if (parser.isSet(fix))
            throw EUsageError("--undo and --fix cannot be given together");
        return command;
    }
    if (command.Paths.empty())
        throw EUsageError("no directory or file given");

    TScanOptions& options = command.Scan;
    // With a file, the start-up checks come from the file's own keys and the window's defaults,
    // not from the else branch below.
    if (parser.isSet(settings)) {
        const std::string file = ArgumentBytes(parser.value(settings));
        // The value "user" is reserved: a file of that name in the working folder must be given as
        // ./user.
        ReadSettingsFile(file == "user" ? UserSettingsFile() : file, options);
    } else if (!PicksChecks(parser.optionNames())) {
        // Nothing to check was named: the checks the window starts with.
        options.Settings.CheckLength = true;
        options.Settings.CheckExtension = true;
    }

    // The options on top of the file, in the order given: the last word on a
    // choice holds.
    const QStringList given = parser.optionNames();
    // Each name is compared with every switch's long, short and off form, and a match sets the
    // field.
    for (const QString& name : given) {
        for (const TSwitch& sw : kSwitches) {
            // A short name such as "r" arrives as typed, so it is compared with Short as well as
            // with Name.
            if (name == Latin(sw.Name) || (*sw.Short && name == Latin(sw.Short)))
                sw.Field(options) = true;
            else if (name == WithNo(sw.Name))
                sw.Field(options) = false;
        }
        // --replace turns custom replace on within the same ordered pass, so a later
        // --no-custom-replace still turns it off.
        if (name == replace.names().constFirst())
            options.Settings.UseCustomReplace = true;
    }
    // value returns the last value of a repeated option; an empty value is kept as given and
    // replaces the file's text.
    if (parser.isSet(replace))
        options.Settings.CustomReplaceOld = ArgumentBytes(parser.value(replace));
    if (parser.isSet(with))
        options.Settings.CustomReplaceNew = ArgumentBytes(parser.value(with));
    // An empty --mask value is taken too, and then becomes *.* below.
    if (parser.isSet(mask))
        options.Mask = ArgumentBytes(parser.value(mask));
    // An empty mask, from the file or from --mask "", means every file.
    if (options.Mask.empty())
        options.Mask = "*.*";
    // The GLOBs go into the command as given; Excluded matches them during the walk.
    for (const QString& glob : parser.values(exclude))
        command.Excludes.push_back(ArgumentBytes(glob));
    // On unless --no-default-excludes was given; the settings file has no say in this.
    command.DefaultExcludes = !parser.isSet(noDefaultExcludes);
    // Without --fix the scan only reports the names it would give.
    options.AllowRename = parser.isSet(fix);
    // No file name is longer than 255 bytes: a longer text can neither be found
    // in one nor make one, and would only cost time and memory on every file.
    if (options.Settings.UseCustomReplace)
        for (const auto& [text, name] : {std::pair{&options.Settings.CustomReplaceOld, "--replace"},
                                         std::pair{&options.Settings.CustomReplaceNew, "--with"}})
            if (text->size() > kLongestFileName)
                throw EUsageError(std::string(name) + " text is longer than a file name can be (" +
                                  std::to_string(text->size()) + " bytes, at most " +
                                  std::to_string(kLongestFileName) + ")");

    // Runs after the merge, so a repair and its check turned on from different sources give no
    // warning.
    for (const TRepair& r : kRepairs)
        if (options.Settings.*r.RepairField && !(options.Settings.*r.CheckField))
            command.Warnings.push_back(std::string("--") + r.Repair + " has no effect without --" + r.Check);
    // --with and --case-sensitive only shape the custom replace; with it off they give a warning,
    // not an error, and only when given on the command line.
    if (!options.Settings.UseCustomReplace) {
        for (const char* name : {"with", "case-sensitive"})
            if (parser.isSet(Latin(name)))
                command.Warnings.push_back(std::string("--") + name +
                                           " has no effect without --replace or --custom-replace");
    }
    return command;
}

// Opens once and makes every check on that descriptor, so the file whose type and size are checked
// is the file read.
TFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes)
{
    TFileRead read;
    const auto failed = [&read](TFileRead::TFailure failure, int error = 0) {
        read.Data.clear();
        read.Failure = failure;
        read.Error = error;
        return std::move(read);
    };
    // O_NONBLOCK keeps open from waiting on a FIFO or device, which the S_ISREG check then
    // refuses; O_NOCTTY keeps a terminal from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failed(TFileRead::TFailure::System, errno);
    // Every return below, success or failure, leaves the descriptor closed.
    const TDirHandle closer(fd); // any descriptor: it closes it
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(TFileRead::TFailure::System, errno);
    if (!S_ISREG(st.st_mode))
        return failed(TFileRead::TFailure::NotRegular);
    // A file already too large is refused before any read; the check in the loop catches one that
    // grows while it is read.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return failed(TFileRead::TFailure::TooLarge);
    // Reads in 64 KiB pieces until end of file.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(TFileRead::TFailure::System, errno);
        if (n == 0)
            break;
        // With maxBytes of 16 MiB, a read bringing the total to 16 MiB + 1 byte fails, and what
        // was read is dropped.
        if (read.Data.size() + static_cast<std::size_t>(n) > maxBytes)
            return failed(TFileRead::TFailure::TooLarge);
        read.Data.append(buffer, static_cast<std::size_t>(n));
    }
    return read;
}

} // namespace vorlix::check
