#pragma once
// The order of the result list: names compared without regard to letter case,
// in the user's language (an ICU collator at secondary strength), or in the C
// locale by their case-folded bytes. Names equal in that order stand in the
// order of their bytes.

#include <string>
#include <string_view>

#include "core/ResultModel.h"

struct UCollator;

namespace vorlix {

class TCollatedOrder final : public TNameOrder {
public:
    // The order of the language of the default QLocale.
    TCollatedOrder();
    ~TCollatedOrder() override;
    TCollatedOrder(const TCollatedOrder&) = delete;
    TCollatedOrder& operator=(const TCollatedOrder&) = delete;

    std::uint64_t KeyOf(std::string_view name) const override;
    int Compare(std::string_view a, std::string_view b) const override;

private:
    // None in the C locale, where the case-folded bytes are the order.
    UCollator* FCollator = nullptr;
};

// A byte string that compares equal for two paths that differ only in letter case.
// Valid UTF-8 is case-folded; bytes that are not valid UTF-8 are kept distinct.
std::string FoldPathCase(const std::string& path);

} // namespace vorlix
