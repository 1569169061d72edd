// The result codes a public header names (one enum of include/<header>), read from the header's
// text, so a library's text table is checked against the list its callers see.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::test {

struct HeaderCode {
    std::string name;
    int value;
};

// The constants of `enum <tag> { ... }` in the public header `header` (e.g. "VxKelvraCom.h"),
// in the header's order; empty when the header or the enum is missing.
inline std::vector<HeaderCode> HeaderCodes(const std::string& header, const std::string& tag) {
    std::ifstream in(std::string(KELVRA_PUBLIC_HEADERS) + "/" + header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t start = all.find("enum " + tag + " {");
    if (start == std::string::npos) return {};
    const std::string body = all.substr(start, all.find('}', start) - start);
    std::vector<HeaderCode> codes;
    const std::regex constant(R"(\b([A-Z][A-Z0-9_]*)\s*=\s*(-?[0-9]+))");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant);
         it != std::sregex_iterator(); ++it) {
        codes.push_back({(*it)[1].str(), std::stoi((*it)[2].str())});
    }
    return codes;
}

// Every code the header names has its own text from `textOf`, and every code of `table` (rows
// with a `code` member) is one the header names. "unknown result" counts as no text.
template <typename Table, typename TextOf>
void ExpectTextsMatchHeader(const std::string& header, const std::string& tag, const Table& table,
                            TextOf textOf) {
    const auto codes = HeaderCodes(header, tag);
    ASSERT_FALSE(codes.empty()) << "no enum " << tag << " in " << header;
    std::set<int> named;
    for (const auto& code : codes) {
        EXPECT_TRUE(named.insert(code.value).second) << code.name << ": value named twice";
        const std::string_view text = textOf(code.value);
        EXPECT_FALSE(text.empty()) << code.name;
        EXPECT_NE(text, "unknown result") << code.name << " has no text";
    }
    std::set<int> rows;
    for (const auto& row : table) {
        EXPECT_TRUE(rows.insert(row.code).second) << "table repeats " << row.code;
        EXPECT_TRUE(named.count(row.code)) << row.code << " is not in " << header;
    }
}

}  // namespace kelvra::test
