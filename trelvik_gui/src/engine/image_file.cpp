#include "engine/image_file.hpp"

#include <memory>

#include <stb_image.h>

namespace trelvik::client {

std::variant<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load(path.c_str(), &width, &height, &channels, 4), &stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::string(reason ? reason : "unreadable image");
    }
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

}  // namespace trelvik::client
