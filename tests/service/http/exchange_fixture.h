#pragma once
// A temporary folder for answer files, debug mode on, the test CA trusted, and stdout capture.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "service/common/service_state.h"
#include "service/http/http_client.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"

namespace zorvic {

using tamsel::test::LoopbackServer;
using tamsel::test::Millis;
using tamsel::test::Reply;
using tamsel::test::Served;
using tamsel::test::ServerOptions;

class ExchangeTest : public testing::Test {
  protected:
    void SetUp() override {
        tamsel::test::TrustTestCa();
        std::string pattern = (std::filesystem::temp_directory_path() / "http-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        answer_ = (dir_ / "setup.html").string();
        header_ = answer_ + ".had";
        mDebug = 1;
    }
    void TearDown() override {
        mDebug = 0;
        std::filesystem::remove_all(dir_);
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // GetHTTPText with the answer file of the fixture, its debug output kept in `output`.
    int Get(const std::string& host, const std::string& path, bool tls = false,
            const std::string& method = "GET ", const std::string& data = "",
            const std::string& credential = "") {
        testing::internal::CaptureStdout();
        const int result = GetHTTPText(credential, host, path, answer_, data, method, tls);
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    std::filesystem::path dir_;
    std::string answer_;
    std::string header_;
    std::string output;
};

}  // namespace zorvic
