#pragma once
// The status of a checked file, as the scan reports it and the list shows it;
// also the index of its glyph.

namespace vorlix {

enum TFileStatus : int { fsNoNeedToRename = 0, fsIsRenamed = 1, fsMustBeRenamed = 2 };

} // namespace vorlix
