#pragma once

// The engines, their web-search hosts and the google base addresses, defined
// once.

#include "search/harvest_state.h"

#include <array>
#include <string>
#include <string_view>

namespace gleaner::engines {

// The engines by their place in the engine list.
enum Engine : EngineIndex { kBaidu = 0, kBing = 1, kSoso = 2, kSougou = 3, kGoogle = 4 };

inline constexpr bool isEngine(EngineIndex index) { return index >= kBaidu && index <= kGoogle; }

inline constexpr std::string_view kBaiduHost = "www.baidu.com";
inline constexpr std::string_view kBingHost = "cn.bing.com";
inline constexpr std::string_view kSosoHost = "www.soso.com";
inline constexpr std::string_view kSougouHost = "www.sogou.com";

// The engine's name as the engine list shows it; empty for no engine.
inline constexpr std::string_view nameOf(EngineIndex engine)
{
    constexpr std::array<std::string_view, 5> names = {"Baidu", "Bing", "Soso", "Sougou", "google"};
    return isEngine(engine) ? names[static_cast<std::size_t>(engine)] : std::string_view();
}

// Scheme and host of an engine's result pages, for making its relative links
// absolute; empty for google, whose base is chosen in the window.
inline std::string originOf(EngineIndex engine)
{
    switch (engine) {
    case kBaidu:
        return "http://" + std::string(kBaiduHost);
    case kBing:
        return "http://" + std::string(kBingHost);
    case kSoso:
        return "http://" + std::string(kSosoHost);
    case kSougou:
        return "http://" + std::string(kSougouHost);
    default:
        return {};
    }
}

// The domain the Soso engine serves its result pages from: its host without
// the first label. Links under it are the engine's own, never results.
inline constexpr std::string_view kSosoDomainSuffix = ".soso.com";

// Items of the google base-address list: scheme and host, no trailing "/".
inline constexpr std::array<std::string_view, 3> kGoogleBases = {
    "http://142.250.66.100",
    "https://www.google.com.hk",
    "https://www.google.co.jp",
};

} // namespace gleaner::engines
