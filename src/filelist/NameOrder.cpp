#include "filelist/NameOrder.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <QChar>
#include <QLocale>

#include <algorithm>
#include <cstring>

#include "core/Ascii.h"
#include "core/Utf8.h"

namespace vorlix {

namespace {

// The case-folded form of one character of s at i, as UTF-8 bytes; a byte that is
// not UTF-8 becomes 0xFF and itself (0xFF never occurs in UTF-8, so an escaped
// byte sorts after every character and never equals a folded letter).
int FoldNext(std::string_view s, size_t& i, char* out)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        out[0] = AsciiLower(static_cast<char>(b));
        ++i;
        return 1;
    }
    char32_t cp = 0;
    const std::size_t len = utf8::Decode(s, i, cp);
    if (len == 0) {
        out[0] = '\xFF';
        out[1] = static_cast<char>(b);
        ++i;
        return 2;
    }
    i += len;
    return static_cast<int>(utf8::Encode(out, QChar::toCaseFolded(cp)));
}

// Compares the case-folded forms of a and b byte for byte, without building them.
int CompareFolded(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    char fa[4], fb[4];
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            const int la = static_cast<unsigned char>(AsciiLower(static_cast<char>(ca)));
            const int lb = static_cast<unsigned char>(AsciiLower(static_cast<char>(cb)));
            if (la != lb)
                return la < lb ? -1 : 1;
            ++i, ++j;
            continue;
        }
        const int na = FoldNext(a, i, fa);
        const int nb = FoldNext(b, j, fb);
        const int c = std::memcmp(fa, fb, static_cast<size_t>(std::min(na, nb)));
        if (c != 0)
            return c;
        if (na != nb) // cannot happen for equal lead bytes; kept total all the same
            return na < nb ? -1 : 1;
    }
    return (i < a.size()) - (j < b.size());
}

// The text a name is collated as when it is not UTF-8: its characters, and each
// byte that is not part of one as a character of its own from a private-use
// block (U+F780 to U+F7FF), so that such names still differ by their bytes
// instead of all collating alike.
std::u16string CollationText(std::string_view s)
{
    return utf8::ToUtf16(s, 0xF700);
}

std::uint64_t PackKey(const unsigned char* bytes)
{
    std::uint64_t key = 0;
    for (int k = 0; k < 8; ++k)
        key = (key << 8) | bytes[k];
    return key;
}

} // namespace

std::string FoldPathCase(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    char piece[4];
    for (size_t i = 0; i < path.size();)
        out.append(piece, static_cast<size_t>(FoldNext(path, i, piece)));
    return out;
}

TCollatedOrder::TCollatedOrder()
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return;
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open(locale.name().toUtf8().constData(), &status);
    if (U_FAILURE(status)) {
        FCollator = nullptr;
        return;
    }
    ucol_setStrength(FCollator, UCOL_SECONDARY);
    // The first key loads the language's tables (tens of milliseconds): do it
    // now rather than in the middle of a scan.
    (void)KeyOf("a");
}

TCollatedOrder::~TCollatedOrder()
{
    if (FCollator)
        ucol_close(FCollator);
}

std::uint64_t TCollatedOrder::KeyOf(std::string_view name) const
{
    unsigned char bytes[8] = {};
    if (FCollator) {
        UCharIterator it;
        std::u16string text;
        if (utf8::IsValid(name)) {
            uiter_setUTF8(&it, name.data(), static_cast<int32_t>(name.size()));
        } else {
            text = CollationText(name);
            uiter_setString(&it, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
        }
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        ucol_nextSortKeyPart(FCollator, &it, state, bytes, 8, &status);
        return U_FAILURE(status) ? 0 : PackKey(bytes);
    }
    size_t n = 0;
    char piece[4];
    for (size_t i = 0; i < name.size() && n < 8;) {
        const int len = FoldNext(name, i, piece);
        for (int k = 0; k < len && n < 8; ++k)
            bytes[n++] = static_cast<unsigned char>(piece[k]);
    }
    return PackKey(bytes);
}

int TCollatedOrder::Compare(std::string_view a, std::string_view b) const
{
    if (!FCollator)
        return CompareFolded(a, b);
    UErrorCode status = U_ZERO_ERROR;
    int c = 0;
    if (utf8::IsValid(a) && utf8::IsValid(b)) {
        c = ucol_strcollUTF8(FCollator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size()), &status);
    } else {
        const std::u16string ta = CollationText(a), tb = CollationText(b);
        c = ucol_strcoll(FCollator, reinterpret_cast<const UChar*>(ta.data()), static_cast<int32_t>(ta.size()),
                         reinterpret_cast<const UChar*>(tb.data()), static_cast<int32_t>(tb.size()));
    }
    return U_FAILURE(status) ? 0 : c;
}

} // namespace vorlix
