#include "check/CheckReport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>

#include "core/FileName.h"
#include "core/Utf8.h"

namespace vorlix::check {

namespace {

// Sixteen bytes of a name as two big-endian numbers (zeros after its end: no
// name holds a zero byte), so that most comparisons of two names are two
// comparisons of numbers.
struct TNameKey {
    std::uint64_t High = 0, Low = 0;
    std::uint32_t Entry = 0;
};

std::uint64_t BigEndian(std::string_view bytes, std::size_t from)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | (from + i < bytes.size() ? static_cast<unsigned char>(bytes[from + i]) : 0u);
    return value;
}

// Where the directory's parent ends: its path up to and with the "/" before its
// last component ("a/b/" -> 2, "/" -> 0, "a/" -> 0).
std::size_t ParentLength(std::string_view directory)
{
    if (directory.size() < 2)
        return 0;
    const std::size_t slash = directory.rfind('/', directory.size() - 2);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

} // namespace

std::uint32_t TCheckList::DirectoryIndex(std::string_view directory)
{
    // The files of one directory come one after the other: one comparison.
    if (!FEntries.empty() && FDirectories[FEntries.back().Directory] == directory)
        return FEntries.back().Directory;
    const auto [it, added] =
        FDirectoryIndex.try_emplace(std::string(directory), static_cast<std::uint32_t>(FDirectories.size()));
    if (added)
        FDirectories.emplace_back(directory);
    return it->second;
}

void TCheckList::Merge(TStored& into, const TStored& later) const
{
    if (into.Status != fsMustBeRenamed || later.Status != fsMustBeRenamed || into.Error != 0)
        return;
    into.Rules = static_cast<std::uint8_t>(into.Rules | later.Rules);
    if (later.Error != 0 || into.NewNameLength == 0) {
        into.NewName = later.NewName;
        into.NewNameLength = later.NewNameLength;
        into.Error = later.Error;
    }
}

void TCheckList::Add(const TScanReport& report)
{
    const std::string_view path(report.Path);
    const std::string_view directory = DirectoryPart(path);
    const std::string_view name = path.substr(directory.size());
    const std::uint32_t dir = DirectoryIndex(directory);
    TStored stored{FNames.size(),
                   0,
                   dir,
                   report.Error,
                   static_cast<std::uint16_t>(name.size()),
                   0,
                   static_cast<std::uint8_t>(report.Status),
                   static_cast<std::uint8_t>(report.Rules.to_ulong())};
    // Later reports of the path just listed (one per broken rule, then the end
    // of the check): merged at once, so that a file costs one entry.
    if (!FEntries.empty() && FEntries.back().Directory == dir && NameOf(FEntries.back()) == name) {
        TStored later = stored;
        later.NewName = FNames.size();
        later.NewNameLength =
            report.Status == fsMustBeRenamed ? static_cast<std::uint16_t>(report.NewName.size()) : 0;
        if (later.NewNameLength != 0 && (later.Error != 0 || FEntries.back().NewNameLength == 0))
            FNames += report.NewName;
        Merge(FEntries.back(), later);
        return;
    }
    FNames += name;
    if (report.Status == fsMustBeRenamed && !report.NewName.empty()) {
        stored.NewName = FNames.size();
        stored.NewNameLength = static_cast<std::uint16_t>(report.NewName.size());
        FNames += report.NewName;
    }
    FEntries.push_back(stored);
}

TCheckEntry TCheckList::Entry(const TStored& stored) const
{
    return TCheckEntry{FDirectories[stored.Directory], NameOf(stored), static_cast<TFileStatus>(stored.Status),
                       std::string_view(FNames.data() + stored.NewName, stored.NewNameLength), stored.Error,
                       TRuleSet(stored.Rules)};
}

// The order of the paths' bytes without comparing whole paths: every path below
// a directory D starts with D, so at D its files (by name) and its subdirectories
// (by their last component with its "/") are merged in byte order, each
// subdirectory standing for all the paths below it. Only names are sorted, each
// directory's apart; a directory that lists nothing itself is a node all the same.
void TCheckList::Finish(const std::function<void(const TCheckEntry& entry)>& onEntry)
{
    FCounts = {};
    // Every directory's parent, made where missing, up to the empty path.
    std::vector<std::uint32_t> parent;
    DirectoryIndex(std::string_view()); // the root of all relative paths
    for (std::uint32_t d = 0; d < FDirectories.size(); ++d) {
        const std::string_view path = FDirectories[d];
        if (path.empty()) {
            parent.push_back(d);
            continue;
        }
        const std::string up(path.substr(0, ParentLength(path)));
        const auto [it, added] = FDirectoryIndex.try_emplace(up, static_cast<std::uint32_t>(FDirectories.size()));
        if (added)
            FDirectories.push_back(up);
        parent.push_back(it->second);
    }
    const std::size_t nodes = FDirectories.size();

    // Files and subdirectories grouped by directory (counting sort, report order kept).
    // owners: how many groups; an item of group o lies in items[start[o] .. start[o + 1]).
    const auto group = [](std::size_t owners, std::size_t count, auto ownerOf, std::vector<std::size_t>& start,
                          std::vector<std::uint32_t>& items) {
        start.assign(owners + 1, 0);
        for (std::size_t i = 0; i < count; ++i)
            ++start[ownerOf(i) + 1];
        for (std::size_t o = 0; o < owners; ++o)
            start[o + 1] += start[o];
        items.resize(count);
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            items[next[ownerOf(i)]++] = static_cast<std::uint32_t>(i);
    };
    std::vector<std::size_t> fileStart, childStart;
    std::vector<std::uint32_t> files, children;
    group(nodes, FEntries.size(), [&](std::size_t i) { return FEntries[i].Directory; }, fileStart, files);
    // The root is nobody's child: it goes in a group of its own, past the last node.
    const std::uint32_t root = FDirectoryIndex.at(std::string());
    group(nodes + 1, nodes, [&](std::size_t d) { return d == root ? static_cast<std::uint32_t>(nodes) : parent[d]; },
          childStart, children);

    std::vector<TNameKey> keys;
    const auto component = [&](std::uint32_t d) {
        return std::string_view(FDirectories[d]).substr(FDirectories[parent[d]].size());
    };
    struct TFrame {
        std::uint32_t Node;
        std::size_t File, FileEnd, Child, ChildEnd;
        std::size_t Keys; // where this directory's sorted file keys start in keys
    };
    std::vector<TFrame> stack;
    const auto enter = [&](std::uint32_t d) {
        const std::size_t at = keys.size();
        // The keys start after what every name here begins with ("IMG_0",
        // "file_000"): names that share a start compare as what follows it.
        std::size_t shared = std::string_view::npos;
        std::string_view first;
        for (std::size_t i = fileStart[d]; i < fileStart[d + 1] && shared != 0; ++i) {
            const std::string_view name = NameOf(FEntries[files[i]]);
            if (i == fileStart[d]) {
                first = name;
                shared = name.size();
                continue;
            }
            std::size_t n = 0;
            while (n < shared && n < name.size() && name[n] == first[n])
                ++n;
            shared = n;
        }
        for (std::size_t i = fileStart[d]; i < fileStart[d + 1]; ++i) {
            const std::string_view name = NameOf(FEntries[files[i]]);
            keys.push_back({BigEndian(name, shared), BigEndian(name, shared + 8), files[i]});
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(at), keys.end(),
                  [this](const TNameKey& a, const TNameKey& b) {
                      if (a.High != b.High)
                          return a.High < b.High;
                      if (a.Low != b.Low)
                          return a.Low < b.Low;
                      const int order = NameOf(FEntries[a.Entry]).compare(NameOf(FEntries[b.Entry]));
                      return order != 0 ? order < 0 : a.Entry < b.Entry; // the first report first
                  });
        std::sort(children.begin() + static_cast<std::ptrdiff_t>(childStart[d]),
                  children.begin() + static_cast<std::ptrdiff_t>(childStart[d + 1]),
                  [&](std::uint32_t a, std::uint32_t b) { return component(a) < component(b); });
        stack.push_back({d, at, keys.size(), childStart[d], childStart[d + 1], at});
    };
    const auto handOut = [&](TFrame& frame) {
        TStored first = FEntries[keys[frame.File].Entry];
        const std::string_view name = NameOf(first);
        // The same path reported again (a file named and its folder walked):
        // the first report holds.
        for (++frame.File; frame.File < frame.FileEnd && NameOf(FEntries[keys[frame.File].Entry]) == name;
             ++frame.File)
            Merge(first, FEntries[keys[frame.File].Entry]);
        ++FCounts[static_cast<std::size_t>(first.Status)];
        if (onEntry)
            onEntry(Entry(first));
    };

    enter(root);
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        const bool hasFile = frame.File < frame.FileEnd;
        const bool hasChild = frame.Child < frame.ChildEnd;
        if (!hasFile && !hasChild) {
            keys.resize(frame.Keys);
            stack.pop_back();
            continue;
        }
        if (hasFile &&
            (!hasChild || NameOf(FEntries[keys[frame.File].Entry]) < component(children[frame.Child]))) {
            handOut(frame);
            continue;
        }
        enter(children[frame.Child++]); // (frame is not used after this: the stack may move)
    }
}

const char* StatusWord(TFileStatus status)
{
    switch (status) {
    case fsNoNeedToRename:
        return "no-need-to-rename";
    case fsIsRenamed:
        return "is-renamed";
    case fsMustBeRenamed:
        return "must-be-renamed";
    }
    return "unknown";
}

namespace {

// Characters that reorder or split what a terminal or an editor shows: the line
// and paragraph separators and the bidirectional controls. With the C0 and C1
// controls and DEL, no name may carry them into the output as they are.
bool Spoofs(char32_t c)
{
    return c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool MustEscape(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || Spoofs(c);
}

} // namespace

void AppendDisplayText(std::string& out, std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto hex = [&](unsigned char b) {
        const char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
        out.append(escaped, 4);
    };
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Printable ASCII but the backslash, the bulk of most names: copied as a run.
        std::size_t plain = pos;
        while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F && bytes[plain] != '\\')
            ++plain;
        if (plain != pos) {
            out.append(bytes.data() + pos, plain - pos);
            pos = plain;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = utf8::Decode(bytes, pos, codePoint);
        if (length == 0) {
            hex(static_cast<unsigned char>(bytes[pos++]));
            continue;
        }
        if (codePoint == '\\')
            out += "\\\\";
        else if (codePoint == '\t')
            out += "\\t";
        else if (codePoint == '\n')
            out += "\\n";
        else if (codePoint == '\r')
            out += "\\r";
        else if (MustEscape(codePoint)) {
            // Controls, DEL, separators and direction marks: byte by byte.
            for (std::size_t i = 0; i < length; ++i)
                hex(static_cast<unsigned char>(bytes[pos + i]));
        } else
            out.append(bytes.substr(pos, length));
        pos += length;
    }
}

std::string DisplayText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    AppendDisplayText(out, bytes);
    return out;
}

namespace {

void AppendRuleList(std::string& out, TRuleSet rules)
{
    if (rules.none()) {
        out += '-';
        return;
    }
    bool first = true;
    for (unsigned rule = 0; rule < kRuleCount; ++rule) {
        if (!rules.test(rule))
            continue;
        if (!first)
            out += ',';
        out += RuleName(static_cast<TRule>(rule));
        first = false;
    }
}

} // namespace

std::string RuleList(TRuleSet rules)
{
    std::string list;
    AppendRuleList(list, rules);
    return list;
}

void AppendTextLine(std::string& out, const TCheckEntry& entry)
{
    TTextLines lines;
    lines.Append(out, entry);
}

void TTextLines::Append(std::string& out, const TCheckEntry& entry)
{
    // The files of one directory come one after the other: its text is made once.
    if (entry.Directory.data() != FDirectory.data() || entry.Directory.size() != FDirectory.size()) {
        FDirectory = entry.Directory;
        FDirectoryText.clear();
        AppendDisplayText(FDirectoryText, FDirectory);
    }
    out += StatusWord(entry.Status);
    out += '\t';
    out += FDirectoryText;
    AppendDisplayText(out, entry.Name);
    out += '\t';
    AppendRuleList(out, entry.Rules);
    if (!entry.NewName.empty()) {
        out += '\t';
        AppendDisplayText(out, entry.NewName);
    }
    out += '\n';
}

std::string TextLine(const TCheckEntry& entry)
{
    std::string line;
    AppendTextLine(line, entry);
    return line;
}

std::string FailureText(const TCheckEntry& entry)
{
    std::string text = "cannot rename " + DisplayText(entry.Path());
    if (!entry.NewName.empty())
        text += " to " + DisplayText(entry.NewName);
    return text + ": " + FailureReason(entry.Error);
}

std::string TextSummary(const std::array<std::int64_t, 3>& counts)
{
    return "Summary: " + std::to_string(counts[fsNoNeedToRename]) + " no need to rename, " +
           std::to_string(counts[fsIsRenamed]) + " is renamed, " + std::to_string(counts[fsMustBeRenamed]) +
           " must be renamed\n";
}

// Sets key to the text of the bytes and, when that text does not give back the
// very same bytes (they are not UTF-8), key + "_bytes" to their base64.
void PutBytes(QJsonObject& object, const QString& key, std::string_view bytes)
{
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    object.insert(key, text);
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.toUtf8() != raw)
        object.insert(key + QStringLiteral("_bytes"), QString::fromLatin1(raw.toBase64()));
}

// One JSON object on one line. The writer escapes the C0 controls only; DEL, the
// C1 controls, the separators and the direction marks are escaped here as
// \uXXXX (they can stand only inside strings), so that JSON shows no more of a
// name's tricks than the text lines do.
std::string JsonText(const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const std::string_view raw(json.constData(), static_cast<std::size_t>(json.size()));
    std::string out;
    out.reserve(raw.size() + 1);
    for (std::size_t pos = 0; pos < raw.size();) {
        char32_t codePoint = 0;
        const std::size_t length = std::max<std::size_t>(utf8::Decode(raw, pos, codePoint), 1);
        if (MustEscape(codePoint)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(codePoint));
            out += escaped;
        } else {
            out.append(raw.substr(pos, length));
        }
        pos += length;
    }
    return out + "\n";
}

std::string JsonLine(const TCheckEntry& entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("status"), QString::fromLatin1(StatusWord(entry.Status)));
    PutBytes(object, QStringLiteral("path"), entry.Path());
    QJsonArray rules;
    for (unsigned rule = 0; rule < kRuleCount; ++rule)
        if (entry.Rules.test(rule))
            rules.append(QString::fromLatin1(RuleName(static_cast<TRule>(rule))));
    object.insert(QStringLiteral("rules"), rules);
    if (!entry.NewName.empty())
        PutBytes(object, QStringLiteral("new_name"), entry.NewName);
    if (entry.Error != 0)
        object.insert(QStringLiteral("reason"), QString::fromStdString(FailureReason(entry.Error)));
    return JsonText(object);
}

std::string JsonSummary(const std::array<std::int64_t, 3>& counts)
{
    QJsonObject summary;
    summary.insert(QStringLiteral("no_need_to_rename"), static_cast<qint64>(counts[fsNoNeedToRename]));
    summary.insert(QStringLiteral("is_renamed"), static_cast<qint64>(counts[fsIsRenamed]));
    summary.insert(QStringLiteral("must_be_renamed"), static_cast<qint64>(counts[fsMustBeRenamed]));
    QJsonObject object;
    object.insert(QStringLiteral("summary"), summary);
    return JsonText(object);
}

} // namespace vorlix::check
