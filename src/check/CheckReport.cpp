#include "check/CheckReport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>

#include "core/Utf8.h"

namespace vorlix::check {

void TCheckList::Add(const TScanReport& report)
{
    if (FPending && FPending->Path == report.Path) {
        // A later report of the held entry: only a proposed name, or a failed
        // rename's name and reason, is taken from it.
        if (FPending->Status != fsMustBeRenamed || report.Status != fsMustBeRenamed || FPending->Error != 0)
            return;
        if (report.Error != 0) {
            FPending->NewName = report.NewName;
            FPending->Error = report.Error;
        } else if (FPending->NewName.empty()) {
            FPending->NewName = report.NewName;
        }
        return;
    }
    if (FListed.count(report.Path) != 0)
        return; // listed already: the first report holds
    Flush();
    FListed.insert(report.Path);
    ++FCounts[static_cast<std::size_t>(report.Status)];
    FPending = TCheckEntry{report.Path, report.Status,
                           report.Status == fsMustBeRenamed ? report.NewName : std::string(), report.Error};
}

void TCheckList::Flush()
{
    if (!FPending)
        return;
    const TCheckEntry entry = std::move(*FPending);
    FPending.reset();
    if (OnEntry)
        OnEntry(entry);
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

std::string DisplayText(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto hex = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    };
    for (std::size_t pos = 0; pos < bytes.size();) {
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
    return out;
}

std::string TextLine(const TCheckEntry& entry)
{
    std::string line = StatusWord(entry.Status);
    line += '\t';
    line += DisplayText(entry.Path);
    if (!entry.NewName.empty()) {
        line += '\t';
        line += DisplayText(entry.NewName);
    }
    line += '\n';
    return line;
}

std::string FailureText(const TCheckEntry& entry)
{
    std::string text = "cannot rename " + DisplayText(entry.Path);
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

namespace {

// Sets key to the text of the bytes and, when that text does not give back the
// very same bytes (they are not UTF-8), key + "_bytes" to their base64.
void PutBytes(QJsonObject& object, const QString& key, const std::string& bytes)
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
std::string Line(const QJsonObject& object)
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

} // namespace

std::string JsonLine(const TCheckEntry& entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("status"), QString::fromLatin1(StatusWord(entry.Status)));
    PutBytes(object, QStringLiteral("path"), entry.Path);
    if (!entry.NewName.empty())
        PutBytes(object, QStringLiteral("new_name"), entry.NewName);
    if (entry.Error != 0)
        object.insert(QStringLiteral("reason"), QString::fromStdString(FailureReason(entry.Error)));
    return Line(object);
}

std::string JsonSummary(const std::array<std::int64_t, 3>& counts)
{
    QJsonObject summary;
    summary.insert(QStringLiteral("no_need_to_rename"), static_cast<qint64>(counts[fsNoNeedToRename]));
    summary.insert(QStringLiteral("is_renamed"), static_cast<qint64>(counts[fsIsRenamed]));
    summary.insert(QStringLiteral("must_be_renamed"), static_cast<qint64>(counts[fsMustBeRenamed]));
    QJsonObject object;
    object.insert(QStringLiteral("summary"), summary);
    return Line(object);
}

} // namespace vorlix::check
