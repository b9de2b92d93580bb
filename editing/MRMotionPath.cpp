/*
 * Turns the text of a motion-path file into a sample interval, an origin and a list of points. The
 * text is cut into lines first; then the fifth is read as a number and each one from the sixth on
 * as a point. The helpers signal bad input with an empty optional, which the parser turns into a
 * message, so a half-read path is never returned.
 */
#include "editing/MRMotionPath.h"

#include <charconv>
#include <cmath>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number filling `s` (after white space is trimmed), in any locale.
std::optional<double> number(std::string_view s) {
    s = trimmed(s);
    // std::from_chars takes no leading plus sign, so it is removed here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole text, so "1.5x" is refused. "inf" and "nan" do pass, which
    // is why the callers test for finite values.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "{x, y}" with finite coordinates that fit a float.
std::optional<MRMotionPathPoint> point(std::string_view s) {
    s = trimmed(s);
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, s.size() - 2);
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // Splitting at the first comma leaves "2, 3" as the second part of "{1, 2, 3}", which is no
    // number, so a third coordinate is refused.
    const auto x = number(s.substr(0, comma)), y = number(s.substr(comma + 1));
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || std::fabs(*x) > 3.0e38 ||
        std::fabs(*y) > 3.0e38)
        return std::nullopt;
    return MRMotionPathPoint{float(*x), float(*y)};
}

// The lines after the first character, as the format cuts them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    size_t p = 1;
    while (p < text.size()) {
        // A line runs from its first character to the next line feed after that character.
        const size_t feed = text.find('\n', p + 1);
        // In "#a\n\nb\nc" the lines are "a", "\nb" and "c"; trimming later drops the stray feed.
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        out.push_back(text.substr(p, end - p));
        if (feed == std::string_view::npos) break;
        p = feed + 1;
    }
    return out;
}

}  // namespace

std::optional<MRMotionPath> MRParseMotionPath(std::string_view text, std::string* error) {
    auto fail = [error](std::string message) -> std::optional<MRMotionPath> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    const std::vector<std::string_view> all = lines(text);
    if (all.size() < 6) return fail("The file has no origin point (line 6).");
    // The check above keeps this subtraction from wrapping below zero. The origin is not counted
    // as a sample.
    if (all.size() - 6 > kMRMaxMotionPathSamples)
        return fail("The file holds more than 100,000 points.");
    MRMotionPath path;
    const auto d = number(all[4]);
    if (!d || !std::isfinite(*d) || *d <= 0)
        return fail("Line 5 must give the seconds per sample as a number above 0.");
    path.secondsPerSample = *d;
    for (size_t i = 5; i < all.size(); ++i) {
        const auto p = point(all[i]);
        if (!p) return fail("Line " + std::to_string(i + 1) + " is not a point {x, y}.");
        if (i == 5)
            path.origin = *p;
        else
            path.points.push_back(*p);
    }
    return path;
}
