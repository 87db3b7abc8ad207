// Win32 numbering of errno values and the English system texts.
#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace tp = tamsel::platform;

namespace {

TEST(WinErrorTest, TranslatesErrnoToTheNearestWin32Code) {
    const std::pair<int, tp::DWORD> cases[] = {
        {0, tp::ERROR_SUCCESS},
        {EACCES, tp::ERROR_ACCESS_DENIED},
        {EPERM, tp::ERROR_ACCESS_DENIED},
        {ENOENT, tp::ERROR_FILE_NOT_FOUND},
        {EEXIST, tp::ERROR_ALREADY_EXISTS},
        {EADDRINUSE, tp::ERROR_PIPE_BUSY},
        {ENOSPC, tp::ERROR_DISK_FULL},
        {EXDEV, tp::kErrnoCodeBase + EXDEV},
    };
    for (auto [errnoValue, code] : cases) {
        SCOPED_TRACE(errnoValue);
        EXPECT_EQ(tp::Win32FromErrno(errnoValue), code);
    }
}

TEST(WinErrorTest, LastErrorBelongsToTheThread) {
    tp::SetLastErrorFromErrno(EACCES);
    std::thread([] {
        EXPECT_EQ(tp::GetLastError(), tp::ERROR_SUCCESS);
        tp::SetLastError(tp::ERROR_PIPE_BUSY);
    }).join();
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_ACCESS_DENIED);
}

TEST(WinErrorTest, EveryProducedCodeHasAnEnglishTextEndingWithCrLf) {
    const tp::DWORD produced[] = {
        tp::ERROR_FILE_NOT_FOUND,
        tp::ERROR_ACCESS_DENIED,
        tp::ERROR_INVALID_HANDLE,
        tp::ERROR_INVALID_DATA,
        tp::ERROR_INVALID_PARAMETER,
        tp::ERROR_ALREADY_EXISTS,
        tp::ERROR_PIPE_BUSY,
        tp::ERROR_MORE_DATA,
        tp::ERROR_IO_PENDING,
        tp::ERROR_INSUFFICIENT_BUFFER,
        tp::ERROR_FILENAME_EXCED_RANGE,
        tp::ERROR_SERVICE_ALREADY_RUNNING,
        tp::ERROR_SERVICE_DOES_NOT_EXIST,
        tp::ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
        tp::ERROR_SERVICE_NOT_ACTIVE,
        tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
        tp::ERROR_SERVICE_MARKED_FOR_DELETE,
        tp::ERROR_SERVICE_EXISTS,
        tp::ERROR_INVALID_SERVICE_CONTROL,
        tp::ERROR_PIPE_NOT_CONNECTED,
        tp::ERROR_BAD_PATHNAME,
    };
    for (tp::DWORD code : produced) {
        SCOPED_TRACE(code);
        std::string text;
        tp::DWORD length = tp::FormatMessage(code, text);
        EXPECT_EQ(length, text.size());
        ASSERT_GT(length, 3u);
        EXPECT_TRUE(text.ends_with(".\r\n")) << text;
    }
    std::string text;
    tp::FormatMessage(tp::ERROR_SERVICE_EXISTS, text);
    EXPECT_EQ(text, "The specified service already exists.\r\n");
}

TEST(WinErrorTest, UnmatchedErrnoKeepsItsOwnTextAndUnknownCodesHaveNone) {
    std::string text;
    EXPECT_GT(tp::FormatMessage(tp::Win32FromErrno(EXDEV), text), 0u);
    EXPECT_EQ(text, "Invalid cross-device link.\r\n");
    EXPECT_EQ(tp::FormatMessage(0x12345, text), 0u);
    EXPECT_EQ(text, "");
}

}  // namespace
