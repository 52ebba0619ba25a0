/*
 * Runs the server binary as a child process with faulty or conflicting command lines, then checks
 * its exit status and what it writes. The cases are a bad option, a data directory that cannot be
 * created, a corrupt database file, a port already taken on IPv4 or on the IPv6 loopback, a stop
 * that must end cleanly, and a start through the Java launcher. run_server_command runs one
 * invocation to its end and hands back status and stream text. ServerProcess keeps a server alive
 * until stop() or its destruction. Tests share no state; each makes its own directories, sockets
 * or servers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "server_process.h"

namespace dravik::test {
namespace {

namespace fs = std::filesystem;

TEST(Process, UnknownOptionExitsWithStatusTwo) {
  auto r = run_server_command({"--server.port=0", "--no-such-option"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option '--no-such-option'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

TEST(Process, DataDirectoryThatCannotBeCreatedFailsClearly) {
  TempDir dir;
  // A regular file sits where the data directory's parent should be, so creating a directory
  // beneath it must fail.
  std::ofstream(dir.path() / "a-file") << "x";
  auto r = run_server_command({"--server.port=0", "--no-sample-data",
                               "--data-dir=" + (dir.path() / "a-file" / "data").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create the data directory"), std::string::npos) << r.err;
}

TEST(Process, CorruptDatabaseIsReportedAndLeftUntouched) {
  TempDir dir;
  const std::string garbage(4096, '\x5a');
  // 4096 copies of one filler byte are not a database. The last check reads the file back to show
  // the server neither repaired nor overwrote it.
  std::ofstream(dir.path() / "dravik.db", std::ios::binary) << garbage;
  auto r = run_server_command(
      {"--server.port=0", "--no-sample-data", "--data-dir=" + dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("dravik.db"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.path() / "dravik.db"), garbage);
}

TEST(Process, OccupiedPortFailsClearly) {
  ServerProcess first;
  ASSERT_TRUE(first.wait_started());
  // This reuses the port of the running server. The data directory is a separate path, so the
  // failure can only come from listening, and the path is removed afterwards in case the failed
  // run left anything there.
  auto r = run_server_command({"--server.port=" + std::to_string(first.port()), "--no-sample-data",
                               "--data-dir=/tmp/dravik-unused-" + std::to_string(first.port())});
  fs::remove_all("/tmp/dravik-unused-" + std::to_string(first.port()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST(Process, OccupiedIpv6LoopbackFailsClearly) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  ASSERT_EQ(::listen(fd, 4), 0);
  // The bind used port 0 from the zeroed address, so the kernel picked a free port; getsockname
  // reads that port back.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin6_port);
  TempDir dir;
  auto r = run_server_command({"--server.port=" + std::to_string(port), "--no-sample-data",
                               "--data-dir=" + (dir.path() / "data").string()});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen on ::1"), std::string::npos) << r.err;
}

TEST(Process, SigtermStopsCleanly) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  // Status 0 is required, and stdout must show both the stop and the migration run during startup.
  EXPECT_EQ(server.stop(), 0);
  auto out = server.stdout_text();
  EXPECT_NE(out.find("stopping"), std::string::npos);
  EXPECT_NE(out.find("stopped"), std::string::npos);
  EXPECT_NE(out.find("database migrated"), std::string::npos);
}

// The desktop shell starts the server through java -jar with its fixed command line.
TEST(Process, StartsThroughTheJavaLauncher) {
  ServerProcess server(ServerProcess::Launch{.through_java = true});
  // The wait here is longer than the default because startup goes through the launcher.
  ASSERT_TRUE(server.wait_started(60)) << server.stdout_text() << server.stderr_text();
  auto r = server.client().Get("/api/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(nlohmann::json::parse(r->body)["data"]["version"], "1.2.2");
  // The launcher hands the resource directory on to the server.
  EXPECT_NE(server.stdout_text().find("application resources at"), std::string::npos);
  int status = server.stop();
  // Through the launcher either 0 or 143 is accepted, while a direct start must give exactly 0.
  EXPECT_TRUE(status == 0 || status == 143) << status;
  EXPECT_NE(server.stdout_text().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace dravik::test
