#include "engine/image_file.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <stb_image.h>

namespace trelvik::client {

std::variant<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Read through the standard library, which takes the path in the system's own characters
    // (UTF-16 on Windows); stb_image would take only narrow names.
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::string("can't fopen");
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels, 4),
        &stbi_image_free);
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
