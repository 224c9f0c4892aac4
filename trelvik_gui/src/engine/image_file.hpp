// Reading a picture file into RGBA bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace trelvik::client {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top first, four bytes per pixel
};

// The decoded picture, or a message saying why the file could not be read.
std::variant<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path);

}  // namespace trelvik::client
