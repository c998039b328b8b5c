#pragma once
// The settings file's schema, in one place: its sections, the keys of the main
// window's stored controls (in the order they are saved and restored) with their
// first-start values, the keys of the window's placement, and how lists and
// check boxes are written. The window's persistence writes and reads the file by
// it, and vorlix-check --settings reads the same file by it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::settings {

// The section of the stored controls, and the section of the window's placement.
inline constexpr std::string_view ControlsSection = "CheckFilenames";
inline constexpr std::string_view WindowSection = "GUI";

// A list is kept in a section of its own, "<ControlsSection>.<key>", holding
// "Count" and "Item0".."Item<Count-1>".
inline constexpr std::string_view ListCountKey = "Count";
inline constexpr std::string_view ListItemKeyPrefix = "Item";
// Most list entries read back from a "Count"; protects against a damaged file
// claiming billions of entries.
inline constexpr int MaxListCount = 4096;

// How a check box's state is written (read back ignoring letter case).
inline constexpr std::string_view TrueText = "True";
inline constexpr std::string_view FalseText = "False";

// The keys of the window's placement, in the order they are written.
inline constexpr std::string_view FlagsKey = "Flags";
inline constexpr std::string_view ShowCmdKey = "ShowCmd";
inline constexpr std::string_view NormalPosKey = "NormalPos";
inline constexpr std::string_view PixelsPerInchKey = "PixelsPerInch";
inline constexpr std::string_view ColorKey = "Color";
// The colour value written as "Color": the platform's button-face colour.
inline constexpr std::string_view ButtonFaceColor = "-2147483633";

enum class TValueKind { Boolean, Text, List };

// What a stored control means to the scan.
enum class TSetting : std::uint8_t {
    DirectoryHistory,
    Directory,
    CheckExtension,
    CheckLength,
    CheckLowercase,
    CheckSpace,
    CheckUppercase,
    CheckDoubleSpace,
    CustomReplaceCaseSensitive,
    CustomReplaceNewHistory,
    CustomReplaceNew,
    CustomReplaceOld,
    CustomReplaceOldHistory,
    MaskHistory,
    Mask,
    Recursive,
    ShowAll,
};

struct TStoredControl {
    TSetting Setting;
    std::string_view Control;  // the control's name
    std::string_view Property; // "Checked", "Text" or "Items"
    TValueKind Kind;
    // The first-start value as the file writes it: TrueText or FalseText for a
    // check box, the text of a field; lists start empty.
    std::string_view Default;
};

// Every stored control, in the order they are saved and restored.
inline constexpr std::array<TStoredControl, 17> StoredControls{{
    {TSetting::DirectoryHistory, "HistoryComboBoxDirectory", "Items", TValueKind::List, ""},
    {TSetting::Directory, "HistoryComboBoxDirectory", "Text", TValueKind::Text, ""},
    {TSetting::CheckExtension, "CheckExtensionCheckBox", "Checked", TValueKind::Boolean, TrueText},
    {TSetting::CheckLength, "CheckLengthCheckBox", "Checked", TValueKind::Boolean, TrueText},
    {TSetting::CheckLowercase, "CheckLowercaseCheckBox", "Checked", TValueKind::Boolean, FalseText},
    {TSetting::CheckSpace, "CheckSpaceCheckBox", "Checked", TValueKind::Boolean, FalseText},
    {TSetting::CheckUppercase, "CheckUppercaseCheckBox", "Checked", TValueKind::Boolean, FalseText},
    {TSetting::CheckDoubleSpace, "CheckDoubleSpaceCheckBox", "Checked", TValueKind::Boolean, FalseText},
    {TSetting::CustomReplaceCaseSensitive, "CustomReplaceCasesensitiveCheckBox", "Checked", TValueKind::Boolean,
     FalseText},
    {TSetting::CustomReplaceNewHistory, "CustomReplaceNewValueEdit", "Items", TValueKind::List, ""},
    {TSetting::CustomReplaceNew, "CustomReplaceNewValueEdit", "Text", TValueKind::Text, ""},
    {TSetting::CustomReplaceOld, "CustomReplaceOldValueEdit", "Text", TValueKind::Text, ""},
    {TSetting::CustomReplaceOldHistory, "CustomReplaceOldValueEdit", "Items", TValueKind::List, ""},
    {TSetting::MaskHistory, "FilemaskHistoryComboBox", "Items", TValueKind::List, ""},
    {TSetting::Mask, "FilemaskHistoryComboBox", "Text", TValueKind::Text, "*.*"},
    {TSetting::Recursive, "OptionRecursiveCheckBox", "Checked", TValueKind::Boolean, TrueText},
    {TSetting::ShowAll, "OptionShowAllCheckBox", "Checked", TValueKind::Boolean, TrueText},
}};

// "Control.Property": the entry's key in ControlsSection (a list's section name
// after ControlsSection and ".").
std::string KeyOf(const TStoredControl& control);
// The section of a list: "<ControlsSection>.<KeyOf>".
std::string ListSectionOf(const TStoredControl& control);
// The key of a list's entry: "Item<index>".
std::string ListItemKey(int index);
// The first-start state of a check box.
bool DefaultChecked(const TStoredControl& control);

} // namespace vorlix::settings
