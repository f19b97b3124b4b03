// The shipped DLL loads (its start-up succeeds) and answers through its exports.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::string wine_path(std::string path) {
    // The build passes a Unix path; wine reaches it through drive Z:.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

template <typename Fn>
Fn find(HMODULE dll, const char* name) {
    // FARPROC is a generic function pointer: go through void* to the real signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

TEST(DllLoad, LoadsAndAnswers) {
    HMODULE dll = LoadLibraryA(wine_path(VORLIX_DLL_PATH).c_str());
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();
    using VersionFn = const char* (*)();
    using TimeoutFn = int (*)();
    auto version = find<VersionFn>(dll, "GetDLLVersion");
    auto timeout = find<TimeoutFn>(dll, "GetTimeOutValue");
    ASSERT_NE(version, nullptr);
    ASSERT_NE(timeout, nullptr);
    EXPECT_STREQ(version(), "V4.2.0");
    EXPECT_EQ(timeout(), 2000);
    EXPECT_EQ(GetProcAddress(dll, "crc16"), nullptr) << "internal names stay hidden";
    EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
