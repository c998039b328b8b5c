#pragma once
// File names and paths as byte strings: the one place that splits a path into
// directory and name, finds an extension, and tells a plain file name.

#include <string>
#include <string_view>
#include <utility>

namespace vorlix {

// The directory part of a path, up to and including its last "/" (empty when
// there is none), and the file name after it.
std::string_view DirectoryPart(std::string_view path);
std::string_view FileNamePart(std::string_view path);
void SplitPath(const std::string& path, std::string& directory, std::string& fileName);

// The extension of a name: from its last "." to the end, dot included; empty when
// there is no "." or a path delimiter follows it.
std::string_view ExtensionOf(std::string_view name);

// Splits a file name into name part and extension part (from the last "." on,
// dot included; empty when there is no "."). The views point into fileName.
std::pair<std::string_view, std::string_view> NameAndExtension(std::string_view fileName);
// The same, copied.
void SplitFileName(const std::string& fileName, std::string& name, std::string& extension);

// Does the name stand for a file in its own directory? Not when empty, "." or
// "..", nor with a "/" (the file would move elsewhere) or a NUL byte (the name
// would be cut short). Renames by hand and by repair both refuse other names.
bool IsPlainFileName(std::string_view name);

} // namespace vorlix
