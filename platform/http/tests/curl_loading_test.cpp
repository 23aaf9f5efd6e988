#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "http/Internet.h"

namespace {

bool curlLoaded() {
    void* module = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module != nullptr;
}

// What a fresh process loads on the way to its first request: 0 when curl
// came with the request; 1 loaded before anything, 2 by the session or the
// connection, 3 no request.
int firstRequestStep() {
    if (curlLoaded()) return 1;
    http::InternetHandle session = http::internetOpen("test");
    http::InternetHandle connection = http::internetConnect(session, "127.0.0.1", 9);
    int step = 2;
    if (session && connection && !curlLoaded()) {
        step = 3;
        http::InternetHandle request = http::httpOpenRequest(connection, "GET", "/", 0);
        if (request && curlLoaded()) step = 0;
        http::internetCloseHandle(request);
    }
    http::internetCloseHandle(connection);
    http::internetCloseHandle(session);
    return step;
}

// A program opens its session as it starts: curl and its TLS libraries come
// with the first request, not with the session. Run again in a process of its
// own, as this one may have loaded curl for another test.
TEST(InternetSession, CurlComesWithTheFirstRequestNotTheSession) {
    if (std::getenv("KASMO_HTTP_FRESH_PROCESS")) _exit(firstRequestStep());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KASMO_HTTP_FRESH_PROCESS", "1", 1);
        execl("/proc/self/exe", "platform_http_tests", "--gtest_filter=InternetSession.CurlComesWithTheFirstRequestNotTheSession",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
