// Placeholder so that the library links while the reader is written on its branch.
#include "reader/DirectoryReader.h"

namespace vorlix {

TDirReader::TDirReader(std::function<void()> processEvents) : ProcessEvents(std::move(processEvents)) {}
void TDirReader::SetDirectory(const std::string& Value) { FDirectory = Value; }
void TDirReader::SetActive(bool Value) { FActive = Value; }
bool TDirReader::MatchesMask(const std::string&, const std::string&) { return false; }
void TDirReader::DoFile(const std::string&) {}
void TDirReader::DoDirectory(const std::string&) {}
void TDirReader::DoFinished() {}
void TDirReader::ReadTree() {}

} // namespace vorlix
