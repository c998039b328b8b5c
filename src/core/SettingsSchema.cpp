/*
 * Builds the schema's derived strings from a stored control's fields: its key, its list section,
 * list item keys, and a check box's first-start state.
 */
#include "core/SettingsSchema.h"

namespace vorlix::settings {

std::string KeyOf(const TStoredControl& control)
{
    std::string key(control.Control);
    key += '.';
    key += control.Property;
    return key;
}

std::string ListSectionOf(const TStoredControl& control)
{
    return std::string(ControlsSection) + "." + KeyOf(control);
}

std::string ListItemKey(int index)
{
    return std::string(ListItemKeyPrefix) + std::to_string(index);
}

bool DefaultChecked(const TStoredControl& control)
{
    // Exact byte comparison; the table writes every check box default as TrueText or FalseText.
    return control.Default == TrueText;
}

} // namespace vorlix::settings
