/*
 * Splits paths and names at their last "/" or "." into views of the caller's string, with copying
 * wrappers, and tells whether a name stays in its own directory.
 */
#include "core/FileName.h"

namespace vorlix {

std::string_view DirectoryPart(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // "a/b/c.txt" gives "a/b/"; "c.txt" gives an empty view.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view FileNamePart(std::string_view path)
{
    return path.substr(DirectoryPart(path).size());
}

void SplitPath(const std::string& path, std::string& directory, std::string& fileName)
{
    const std::string_view dir = DirectoryPart(path);
    directory.assign(dir);
    fileName.assign(path, dir.size());
}

std::string_view ExtensionOf(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash is no extension: "d.x/f" gives an empty view.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
        return {};
    return name.substr(dot);
}

std::pair<std::string_view, std::string_view> NameAndExtension(std::string_view fileName)
{
    // No slash test here: ".bashrc" gives an empty name and ".bashrc" as its extension.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {fileName, std::string_view()};
    return {fileName.substr(0, dot), fileName.substr(dot)};
}

void SplitFileName(const std::string& fileName, std::string& name, std::string& extension)
{
    const auto [namePart, extensionPart] = NameAndExtension(fileName);
    name.assign(namePart);
    extension.assign(extensionPart);
}

bool IsPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace vorlix
