#pragma once
// The files renamed by the running scan, so that a file the enumeration delivers
// again under its new name is not checked (and renamed) a second time.

#include <string>
#include <unordered_map>
#include <utility>

#include "app/VorlixFormUnit.h"

namespace vorlix {

struct TVorlixForm::TRenamedSet {
    // New path -> (device, inode) of the file renamed to it.
    std::unordered_map<std::string, std::pair<unsigned long, unsigned long>> ByPath;
};

} // namespace vorlix
