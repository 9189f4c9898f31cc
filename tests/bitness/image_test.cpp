// The DLLs beside the programs of a build are of that build's bitness: a
// host loads only its own (telmarin.ax as a PE32+ image with an x86-64
// machine type in the 64-bit build, PE32 for i686 in the 32-bit one).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
}

struct Image {
    bool ok = false;
    WORD machine = 0;
    WORD magic = 0;
    WORD characteristics = 0;
};

// Walks from the DOS header to the PE header and checks the size before each copy. Any failed
// check returns with ok still false, so a missing file, which reads as empty, gives the same
// result as a file that isn't a PE image.
Image ReadImage(const std::string& path) {
    Image image;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return image;
    IMAGE_DOS_HEADER dos;
    // Headers are copied out with memcpy, since their place in the byte buffer need not be
    // aligned.
    memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return image;
    const size_t at = static_cast<size_t>(dos.e_lfanew);
    // Room for the 4-byte signature, the file header and the first WORD of the optional header,
    // which is the magic.
    if (bytes.size() < at + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(WORD)) return image;
    DWORD signature;
    memcpy(&signature, bytes.data() + at, 4);
    if (signature != IMAGE_NT_SIGNATURE) return image;
    IMAGE_FILE_HEADER file;
    memcpy(&file, bytes.data() + at + 4, sizeof file);
    // The magic opens the optional header and tells PE32 from PE32+, so the rest of that header is
    // not needed.
    memcpy(&image.magic, bytes.data() + at + 4 + sizeof file, sizeof image.magic);
    image.machine = file.Machine;
    image.characteristics = file.Characteristics;
    image.ok = true;
    return image;
}

class BuildImages : public ::testing::TestWithParam<const char*> {};

TEST_P(BuildImages, AreOfThisBuildsBitness) {
    const Image image = ReadImage(ProgramFolder() + "\\" + GetParam());
    ASSERT_TRUE(image.ok) << GetParam() << " is missing or not a PE image";
#ifdef _WIN64
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, image.machine);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, image.magic) << "PE32+";
#else
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, image.machine);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, image.magic) << "PE32";
#endif
}

INSTANTIATE_TEST_SUITE_P(Shipped, BuildImages,
                         ::testing::Values("telmarin.ax", "lame_enc.dll", "telmarin-play.exe", "telmarin-render.exe"));

TEST(BuildImages, TheFilterIsADll) {
    const Image image = ReadImage(ProgramFolder() + "\\telmarin.ax");
    ASSERT_TRUE(image.ok);
    // The machine and magic checks would pass for a program as well; this flag marks the image as
    // a DLL.
    EXPECT_TRUE(image.characteristics & IMAGE_FILE_DLL);
}

}  // namespace
