// Runs the reference vectors of conformance/vectors through a reader. A reader maps a body to its
// outcome text: "ok " and the value written back as compact JSON in object form, or "err " and
// the read error's text. Other test folders use it by linking trelvik_conformance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/json_reader.hpp"
#include "wire/json_writer.hpp"

namespace trelvik::conformance {

using Reader = std::function<std::string(std::string_view body)>;

// The outcome text of a read whose value writes itself through write_json.
template <class T>
std::string outcome(const ReadResult<T>& result) {
    if (!result) return "err " + result.error().text();
    return "ok " + to_json(result.value());
}

// Decodes one JSON string literal (the vectors' own line format). Kept apart from the reader under
// test so that a fault there cannot hide itself.
inline std::optional<std::string> decode_literal(std::string_view line) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    std::string out;
    const auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > line.size()) return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(std::string(line.substr(at, 4)), nullptr, 16));
    };
    const auto put = [&](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const char e = line[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                auto cp = hex4(i + 1);
                if (!cp) return std::nullopt;
                i += 4;
                if (*cp >= 0xD800 && *cp <= 0xDBFF && line.substr(i + 1, 2) == "\\u") {
                    auto low = hex4(i + 3);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        i += 6;
                    }
                }
                put(*cp);
                break;
            }
            default:
                out += e;
                break;  // \" \\ \/
        }
    }
    return out;
}

inline std::string decode_hex(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Checks every vector of <record>.jsonl and <record>.hex; each mismatch names its file and line.
inline void expect_all_vectors(const std::string& record, const Reader& read) {
    std::size_t cases = 0;
    for (const char* kind : {".jsonl", ".hex"}) {
        const std::string path = std::string(TRELVIK_CONFORMANCE_DIR) + "/" + record + kind;
        const auto documents = read_lines(path);
        const auto expected = read_lines(path + ".expected");
        ASSERT_FALSE(documents.empty()) << "no vectors in " << path;
        ASSERT_EQ(documents.size(), expected.size()) << path;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            std::string body;
            if (std::string_view(kind) == ".hex") {
                body = decode_hex(documents[i]);
            } else {
                auto decoded = decode_literal(documents[i]);
                ASSERT_TRUE(decoded) << path << ":" << i + 1;
                body = *decoded;
            }
            std::string want = expected[i];
            if (want.starts_with("errj ")) {
                auto decoded = decode_literal(want.substr(5));
                ASSERT_TRUE(decoded) << path << ".expected:" << i + 1;
                want = "err " + *decoded;
            }
            EXPECT_EQ(read(body), want)
                << path << ":" << i + 1 << " " << documents[i].substr(0, 200);
            ++cases;
        }
    }
    EXPECT_GT(cases, 0u);
}

}  // namespace trelvik::conformance
