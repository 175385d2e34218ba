#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/incoming/InstanceChannel.hpp"
#include "app/incoming/InstanceMessage.hpp"
#include "app/incoming/InstanceServer.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/incoming/InstanceSocketSupport.hpp"
#include "testsupport/logging/LogRecorder.hpp"

namespace {

using tervolo::app::InstanceChannel;
using tervolo::app::InstanceMessage;
using tervolo::app::InstanceServer;
using Kind = InstanceChannel::Claim::Kind;
using tervolo::testsupport::leaveStaleSocket;
using tervolo::testsupport::recordingInstanceServer;
using tervolo::testsupport::unixSocketAddress;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tervolo_app_incoming_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() != nullptr ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
    return *app;
}

// A private runtime folder for the socket, so parallel tests never meet.
class InstanceChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        runtime_ = home_.path() + "/run";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        runtimeEnvironment_.emplace("XDG_RUNTIME_DIR", runtime_.c_str());
        path_ = InstanceChannel::socketPath();
    }
    void TearDown() override { runtimeEnvironment_.reset(); }

    // Runs `handOver` on a thread of its own (it waits for the answer) while
    // this thread runs the server's event loop.
    // With `server`, events are processed afterwards until it has read
    // the start's commit too (the start ends once it has sent it).
    std::optional<std::string> handOverPumping(int fd, std::vector<std::string> links, double timeout = 30.0,
                                               const InstanceServer* server = nullptr) {
        std::atomic<bool> done{false};
        std::optional<std::string> failure;
        std::thread sender([&] {
            failure = InstanceChannel::handOver(fd, links, timeout);
            done = true;
        });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            platform::RunLoop::runUntilIdle();
        }
        sender.join();
        if (server != nullptr) pumpUntil([server] { return server->openConnections() == 0; });
        return failure;
    }

    // Connects and sends raw bytes, as a hostile or broken start would.
    int sendRaw(const std::string& bytes) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unixSocketAddress(path_);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        return fd;
    }

    // What the server answered on `fd` (at most 16 bytes), waiting up to `patience`
    // milliseconds for it; empty when nothing came.
    static std::string answerOn(int fd, int patience) {
        pollfd poller{fd, POLLIN, 0};
        std::string answer;
        char buffer[16];
        if (poll(&poller, 1, patience) == 1) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
        }
        return answer;
    }

    void pumpUntil(const std::function<bool()>& condition) {
        for (int turn = 0; turn < 500 && !condition(); ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            platform::RunLoop::runUntilIdle();
        }
    }

    tervolo::testsupport::TemporaryFolder home_;
    std::string runtime_;
    std::optional<tervolo::testsupport::ScopedEnvironment> runtimeEnvironment_;
    std::string path_;
};

// The socket lies in the runtime folder, named after the data folder, and
// only the user may use it.
TEST_F(InstanceChannelTest, SocketIsPerDataFolderAndUserOnly) {
    EXPECT_EQ(path_.rfind(runtime_ + "/TervoloNG-", 0), 0u) << path_;
    {
        tervolo::testsupport::ScopedEnvironment otherData("XDG_DATA_HOME",
                                                          (home_.path() + "/other-data").c_str());
        EXPECT_NE(InstanceChannel::socketPath(), path_);
    }
    EXPECT_EQ(InstanceChannel::socketPath(), path_);

    auto claim = InstanceChannel::claim(path_);
    ASSERT_EQ(claim.kind, Kind::first) << claim.error;
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    close(claim.fd);

    // A runtime folder others may enter is not used.
    ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
    EXPECT_EQ(InstanceChannel::socketPath().rfind(runtime_, 0), std::string::npos);
}

// A later start reaches the first, its links arrive in order, the answer
// comes back; a start without links only asks for the window.
TEST_F(InstanceChannelTest, LaterStartHandsItsLinksOver) {
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first) << first.error;
    std::vector<std::vector<std::string>> received;
    {
        InstanceServer server = recordingInstanceServer(first.fd, path_, received);
        const std::vector<std::string> links = {"https://s.example/abcdefgh", "tervolo://point/A",
                                                "https://s.example/x"};
        auto later = InstanceChannel::claim(path_);
        ASSERT_EQ(later.kind, Kind::running);
        EXPECT_EQ(handOverPumping(later.fd, links, 30.0, &server), std::nullopt);
        auto another = InstanceChannel::claim(path_);
        ASSERT_EQ(another.kind, Kind::running);
        EXPECT_EQ(handOverPumping(another.fd, {}, 30.0, &server), std::nullopt);
        EXPECT_EQ(received, (std::vector<std::vector<std::string>>{links, {}}));
        EXPECT_EQ(server.openConnections(), 0u);
    }
    // The server removed its socket: the next start is the first again.
    struct stat info {};
    EXPECT_NE(lstat(path_.c_str(), &info), 0);
    auto next = InstanceChannel::claim(path_);
    EXPECT_EQ(next.kind, Kind::first);
    close(next.fd);
}

// A socket left by a program that ended without removing it is taken over;
// a file that is not a socket is left alone.
TEST_F(InstanceChannelTest, TakesOverAStaleSocket) {
    ASSERT_TRUE(leaveStaleSocket(path_));
    auto claim = InstanceChannel::claim(path_);
    ASSERT_EQ(claim.kind, Kind::first) << claim.error;
    auto later = InstanceChannel::claim(path_);
    EXPECT_EQ(later.kind, Kind::running);
    close(later.fd);
    close(claim.fd);
    unlink(path_.c_str());

    {
        std::ofstream file(path_);
        file << "not a socket";
    }
    auto refused = InstanceChannel::claim(path_);
    EXPECT_EQ(refused.kind, Kind::failed);
    EXPECT_NE(refused.error.find("not a socket"), std::string::npos) << refused.error;
}

// A running program that never answers: the later start gives up and says so.
TEST_F(InstanceChannelTest, SilentInstanceIsReported) {
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    const auto failure = InstanceChannel::handOver(later.fd, {"https://s.example/abcdefgh"}, 0.2);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("did not answer"), std::string::npos) << *failure;
    close(first.fd);
}

// Malformed, oversized, cut and slow messages are dropped with a log line;
// the server goes on taking good ones.
TEST_F(InstanceChannelTest, DropsHostileMessagesAndGoesOn) {
    tervolo::testsupport::VirtualClockScope time;
    tervolo::testsupport::SharedLogRecording log;
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);

    const auto dropped = [&](const std::string& reason) {
        for (const auto& text : log.texts()) {
            if (text == "dropping instance message: " + reason) return true;
        }
        return false;
    };
    const std::pair<std::string, const char*> hostile[] = {
        {std::string("\x7F\xFF\xFF\xFF", 4), "too long"},
        {std::string("\x00\x00\x00\x05", 4) + "hello", "not ended by a line break"},
        {std::string("\x00\x00\x00\x03", 4) + "x\n\n" + "more", "bytes after the message"},
    };
    for (const auto& message : hostile) {
        const std::string& bytes = message.first;
        const std::string reason = message.second;
        SCOPED_TRACE(reason);
        const int fd = sendRaw(bytes);
        pumpUntil([&] { return dropped(reason); });
        EXPECT_TRUE(dropped(reason));
        close(fd);
    }
    // Cut short: the start went away in the middle.
    close(sendRaw(std::string("\x00\x00\x00\x40", 4) + "TervoloNG"));
    pumpUntil([&] { return dropped("connection ended before the message did"); });
    EXPECT_TRUE(dropped("connection ended before the message did"));
    // Slow: half a message, then silence for the whole time allowed.
    const int slow = sendRaw(std::string("\x00\x00", 2));
    pumpUntil([&] { return server.openConnections() == 1; });
    EXPECT_EQ(server.openConnections(), 1u);
    time.advance(InstanceServer::kMessageTimeout - 0.1);
    EXPECT_FALSE(dropped("too slow"));
    time.advance(0.1);
    EXPECT_TRUE(dropped("too slow"));
    EXPECT_EQ(server.openConnections(), 0u);
    close(slow);

    EXPECT_TRUE(received.empty());
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    EXPECT_EQ(handOverPumping(later.fd, {"https://s.example/abcdefgh"}, 30.0, &server), std::nullopt);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"https://s.example/abcdefgh"}}));
}

// A running program that was stopped while a later start waited: the start
// gives up and tells its caller so; when the program resumes it finds the
// whole message waiting, and still opens nothing, since a caller that retries
// would open the links twice. The next start is taken as usual.
TEST_F(InstanceChannelTest, HandOverThatTimedOutOpensNothingWhenTheProgramResumes) {
    tervolo::testsupport::VirtualClockScope time;
    tervolo::testsupport::SharedLogRecording log;
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);
    // No event is processed while the start waits: the program is stopped.
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    const auto failure = InstanceChannel::handOver(later.fd, {"tervolo://point/A"}, 0.2);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("did not answer"), std::string::npos) << *failure;

    const auto gaveUp = [&] {
        const auto texts = log.texts();
        return std::find(texts.begin(), texts.end(),
                         "dropping instance message: the start gave up before taking its links") !=
               texts.end();
    };
    pumpUntil(gaveUp);
    EXPECT_TRUE(gaveUp());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(server.openConnections(), 0u);

    auto next = InstanceChannel::claim(path_);
    ASSERT_EQ(next.kind, Kind::running);
    EXPECT_EQ(handOverPumping(next.fd, {"tervolo://point/B"}, 30.0, &server), std::nullopt);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"tervolo://point/B"}}));
}

// Connections that say nothing cannot keep later starts out: a new start
// takes the slot of the oldest silent one, which is told it was pushed out,
// and the silent ones are closed after a short time, each told why. Nor can
// hand-overs that never commit: when one process holds every slot, its
// oldest connection makes room. (They all come from this test's process.)
TEST_F(InstanceChannelTest, SilentConnectionsAreClosedAndLaterStartsGetIn) {
    tervolo::testsupport::VirtualClockScope time;
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);

    std::vector<int> silent;
    for (size_t index = 0; index < InstanceServer::kMaximumConnections; ++index)
        silent.push_back(sendRaw(""));
    pumpUntil([&] { return server.openConnections() == InstanceServer::kMaximumConnections; });
    ASSERT_EQ(server.openConnections(), InstanceServer::kMaximumConnections);
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    EXPECT_EQ(handOverPumping(later.fd, {"tervolo://point/A"}, 30.0, &server), std::nullopt);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"tervolo://point/A"}}));
    EXPECT_EQ(answerOn(silent.front(), 0), InstanceMessage::kBusy);

    time.advance(InstanceServer::kMessageTimeout);
    EXPECT_EQ(server.openConnections(), 0u);
    for (size_t index = 1; index < silent.size(); ++index) {
        EXPECT_EQ(answerOn(silent[index], 0), InstanceMessage::kTooSlow) << index;
    }
    for (const int fd : silent) close(fd);

    // Eight hand-overs of this process that sent their message but never
    // commit: a start of the same process is not kept out, the oldest of
    // them makes room.
    std::vector<int> waiting;
    for (size_t index = 0; index < InstanceServer::kMaximumConnections; ++index) {
        waiting.push_back(sendRaw(InstanceMessage{{"tervolo://point/W"}}.encode()));
    }
    pumpUntil([&] { return server.openConnections() == InstanceServer::kMaximumConnections; });
    auto another = InstanceChannel::claim(path_);
    ASSERT_EQ(another.kind, Kind::running);
    EXPECT_EQ(handOverPumping(another.fd, {"tervolo://point/B"}, 30.0, &server), std::nullopt);
    EXPECT_EQ(answerOn(waiting.front(), 0),
              std::string(InstanceMessage::kAcknowledgement) + std::string(InstanceMessage::kBusy));
    time.advance(InstanceServer::kMessageTimeout);
    EXPECT_EQ(server.openConnections(), 0u);
    for (const int fd : waiting) close(fd);
    EXPECT_EQ(received,
              (std::vector<std::vector<std::string>>{{"tervolo://point/A"}, {"tervolo://point/B"}}));
}

// A process of the user's that keeps every slot filled with hand-overs it
// never commits (reconnecting whenever one is closed) cannot keep the starts
// of other processes out: each later start gets in, its links arrive, the
// peer's oldest connection makes room. The peer is a child process of its
// own, bounded in time; it makes system calls only.
TEST_F(InstanceChannelTest, PeerThatNeverCommitsCannotKeepLaterStartsOut) {
    tervolo::testsupport::VirtualClockScope time;  // no deadline passes: only room-making frees slots
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);

    // Everything the child needs is made before the fork.
    const std::string message = InstanceMessage{{"tervolo://point/P"}}.encode();
    const sockaddr_un address = unixSocketAddress(path_);
    constexpr int kPeerConnections = 12;
    const pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        int fds[kPeerConnections];
        const auto reconnect = [&](int& fd) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                (void)send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            }
        };
        for (int& fd : fds) reconnect(fd);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int round = 0; round < 100000; ++round) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 60) break;
            pollfd pollers[kPeerConnections];
            for (int index = 0; index < kPeerConnections; ++index) pollers[index] = {fds[index], POLLIN, 0};
            if (poll(pollers, kPeerConnections, 100) <= 0) continue;
            for (int index = 0; index < kPeerConnections; ++index) {
                if (pollers[index].revents == 0) continue;
                char answer[64];
                const ssize_t n = recv(fds[index], answer, sizeof answer, MSG_DONTWAIT);
                // The acknowledgement is read and never committed; a refusal
                // or the end of the connection: in again at once.
                if (n > 0 && static_cast<size_t>(n) == InstanceMessage::kAcknowledgement.size() &&
                    std::memcmp(answer, InstanceMessage::kAcknowledgement.data(), n) == 0)
                    continue;
                close(fds[index]);
                reconnect(fds[index]);
            }
        }
        _exit(0);
    }
    struct EndPeer {
        pid_t pid;
        ~EndPeer() {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } endPeer{peer};
    // The child runs on its own: wait for it in real time, pumping meanwhile.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.openConnections() < InstanceServer::kMaximumConnections &&
           std::chrono::steady_clock::now() < patience) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::RunLoop::runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.openConnections(), InstanceServer::kMaximumConnections);

    constexpr int kStarts = 10;
    int through = 0;
    for (int start = 0; start < kStarts; ++start) {
        auto later = InstanceChannel::claim(path_);
        ASSERT_EQ(later.kind, Kind::running);
        const auto failure = handOverPumping(later.fd, {"tervolo://point/" + std::to_string(start)}, 5.0);
        if (!failure) ++through;
        EXPECT_EQ(failure, std::nullopt) << start;
    }
    EXPECT_EQ(through, kStarts);
    pumpUntil([&] { return received.size() >= static_cast<size_t>(kStarts); });
    std::vector<std::vector<std::string>> expected;
    for (int start = 0; start < kStarts; ++start)
        expected.push_back({"tervolo://point/" + std::to_string(start)});
    EXPECT_EQ(received, expected);
}

// Every slot holds the acknowledged start of another process, each one about
// to commit: none of them is pushed out (a start connects once, so none of
// them is hoarding), and a newcomer is told the program is busy. Once one of
// them commits, its links arrive and its slot takes the next start. The starts
// are child processes, one slot each, bounded in time; they make system calls
// only.
TEST_F(InstanceChannelTest, NewcomerIsToldBusyWhileEverySlotHoldsAnotherProcesssAcknowledgedStart) {
    tervolo::testsupport::VirtualClockScope time;  // no commit deadline passes while they wait
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);

    constexpr size_t kStarts = InstanceServer::kMaximumConnections;
    // Everything the children need is made before the fork: the address, each
    // start's message, and two pipes per child (it says "acknowledged" on one,
    // and is told to commit on the other).
    const sockaddr_un address = unixSocketAddress(path_);
    const std::string commit(InstanceMessage::kCommit);
    const std::string acknowledgement(InstanceMessage::kAcknowledgement);
    struct Child {
        pid_t pid = -1;
        int acknowledged[2] = {-1, -1};
        int go[2] = {-1, -1};
        std::string message;
    };
    std::vector<Child> children(kStarts);
    struct EndChildren {
        std::vector<Child>& children;
        ~EndChildren() {
            for (Child& child : children) {
                if (child.pid > 0) {
                    kill(child.pid, SIGKILL);
                    int status = 0;
                    waitpid(child.pid, &status, 0);
                }
                for (int fd : {child.acknowledged[0], child.acknowledged[1], child.go[0], child.go[1]}) {
                    if (fd >= 0) close(fd);
                }
            }
        }
    } endChildren{children};
    for (size_t index = 0; index < kStarts; ++index) {
        Child& child = children[index];
        child.message = InstanceMessage{{"tervolo://point/S" + std::to_string(index)}}.encode();
        ASSERT_EQ(pipe2(child.acknowledged, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(child.go, O_CLOEXEC), 0);
    }
    for (Child& child : children) {
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid != 0) continue;
        // The child: one start that sends its message, waits for the
        // acknowledgement, says so, and commits only when told (at most a minute).
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(2);
        if (send(fd, child.message.data(), child.message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(child.message.size()))
            _exit(3);
        char answer[64];
        size_t have = 0;
        while (have < acknowledgement.size()) {
            pollfd poller{fd, POLLIN, 0};
            if (poll(&poller, 1, 60000) != 1) _exit(4);
            const ssize_t n = recv(fd, answer + have, acknowledgement.size() - have, 0);
            if (n <= 0) _exit(5);
            have += static_cast<size_t>(n);
        }
        if (std::memcmp(answer, acknowledgement.data(), have) != 0) _exit(6);
        if (write(child.acknowledged[1], "a", 1) != 1) _exit(8);
        pollfd told{child.go[0], POLLIN, 0};
        if (poll(&told, 1, 60000) != 1) _exit(7);
        (void)send(fd, commit.data(), commit.size(), MSG_NOSIGNAL);
        // The outcome line, then the end.
        pollfd outcome{fd, POLLIN, 0};
        (void)poll(&outcome, 1, 60000);
        _exit(0);
    }

    // The children run on their own: wait for them in real time, pumping meanwhile.
    const auto pumpWhileChildrenRun = [](const std::function<bool()>& condition) {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < patience) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            platform::RunLoop::runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    size_t acknowledged = 0;
    pumpWhileChildrenRun([&] {
        for (Child& child : children) {
            pollfd poller{child.acknowledged[0], POLLIN, 0};
            char byte = 0;
            if (poll(&poller, 1, 0) == 1 && read(child.acknowledged[0], &byte, 1) == 1) ++acknowledged;
        }
        return acknowledged == kStarts;
    });
    ASSERT_EQ(acknowledged, kStarts);
    ASSERT_EQ(server.openConnections(), kStarts);

    // A newcomer of yet another process (this one): busy, and every start keeps its slot.
    auto newcomer = InstanceChannel::claim(path_);
    ASSERT_EQ(newcomer.kind, Kind::running);
    EXPECT_EQ(handOverPumping(newcomer.fd, {"tervolo://point/N"}, 5.0),
              "the running TervoloNG is busy with too many other starts; try again");
    EXPECT_EQ(server.openConnections(), kStarts);
    EXPECT_EQ(received, std::vector<std::vector<std::string>>{});

    // One start commits: its links arrive, and the next start gets its slot.
    ASSERT_EQ(write(children[3].go[1], "c", 1), 1);
    pumpWhileChildrenRun([&] { return received.size() == 1; });
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"tervolo://point/S3"}}));
    auto again = InstanceChannel::claim(path_);
    ASSERT_EQ(again.kind, Kind::running);
    EXPECT_EQ(handOverPumping(again.fd, {"tervolo://point/N"}, 5.0), std::nullopt);
    pumpUntil([&] { return received.size() == 2; });
    EXPECT_EQ(received,
              (std::vector<std::vector<std::string>>{{"tervolo://point/S3"}, {"tervolo://point/N"}}));

    // The others commit in turn; every one of them was kept.
    for (Child& child : children) ASSERT_EQ(write(child.go[1], "c", 1), 1);
    pumpWhileChildrenRun([&] { return received.size() == kStarts + 1; });
    EXPECT_EQ(received.size(), kStarts + 1);
    for (Child& child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The running program's main thread was busy past a start's deadline: what
// the start sent in time waits in the socket, its notice queued behind the
// deadline. The deadline reads it first: the message is taken, the commit
// gets its own time, and a commit that also waits in the socket when that
// time is up still opens the links. Only a start that did not send in time
// is told it was too slow.
TEST_F(InstanceChannelTest, DeadlinesAreJudgedByWhatArrived) {
    tervolo::testsupport::VirtualClockScope time;
    tervolo::testsupport::SharedLogRecording log;
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    InstanceServer server = recordingInstanceServer(first.fd, path_, received);

    // Accepted before its message came; the message then arrives while the
    // main thread does nothing until the deadline.
    const int start = sendRaw("");
    pumpUntil([&] { return server.openConnections() == 1; });
    ASSERT_EQ(server.openConnections(), 1u);
    const std::string message = InstanceMessage{{"tervolo://point/A"}}.encode();
    ASSERT_EQ(send(start, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    time.advance(InstanceServer::kMessageTimeout);
    EXPECT_EQ(answerOn(start, 10000), InstanceMessage::kAcknowledgement);
    EXPECT_EQ(server.openConnections(), 1u);
    // The commit comes in time, and again the main thread is busy.
    ASSERT_EQ(send(start, InstanceMessage::kCommit.data(), InstanceMessage::kCommit.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(InstanceMessage::kCommit.size()));
    time.advance(InstanceServer::kMessageTimeout);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"tervolo://point/A"}}));
    EXPECT_EQ(answerOn(start, 10000), InstanceMessage::kTaken);
    EXPECT_EQ(server.openConnections(), 0u);
    close(start);
    for (const auto& text : log.texts()) EXPECT_EQ(text.find("too slow"), std::string::npos) << text;

    // Half a message by the deadline is too slow, however busy the thread was.
    const int slow = sendRaw(message.substr(0, 6));
    pumpUntil([&] { return server.openConnections() == 1; });
    time.advance(InstanceServer::kMessageTimeout);
    EXPECT_EQ(answerOn(slow, 10000), InstanceMessage::kTooSlow);
    EXPECT_EQ(server.openConnections(), 0u);
    close(slow);
    EXPECT_EQ(received.size(), 1u);
}

// After the commit the start learns whether the running program could open
// every link: links it had to drop are the start's failure, told with their
// number; the links it took are not handed over again.
TEST_F(InstanceChannelTest, StartIsToldOfDroppedLinks) {
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    std::vector<std::vector<std::string>> received;
    size_t dropping = 0;
    InstanceServer server(first.fd, path_, [&](const std::vector<std::string>& links) {
        received.push_back(links);
        return dropping;
    });
    const std::pair<size_t, std::optional<std::string>> cases[] = {
        {0, std::nullopt},
        {1,
         "1 link was not opened: the running TervoloNG has too many short links waiting to be looked up; try "
         "again later"},
        {2,
         "2 links were not opened: the running TervoloNG has too many short links waiting to be looked up; "
         "try again later"},
    };
    for (const auto& [dropped, failure] : cases) {
        SCOPED_TRACE(dropped);
        dropping = dropped;
        auto later = InstanceChannel::claim(path_);
        ASSERT_EQ(later.kind, Kind::running);
        EXPECT_EQ(handOverPumping(later.fd, {"https://s.example/abcdefgh", "https://s.example/bcdefghi"},
                                  30.0, &server),
                  failure);
    }
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(InstanceMessage::droppedIn("dropped 12\n"), 12u);
    EXPECT_EQ(InstanceMessage::droppedIn("taken\n"), 0u);
    EXPECT_EQ(InstanceMessage::droppedIn("dropped x\n"), std::nullopt);
    EXPECT_EQ(InstanceMessage::droppedIn("ok\n"), std::nullopt);
}

// A start whose connection the running program gave up after the
// acknowledgement (its slot went to another start) is told so, whether its
// commit was still written or not: the links were not opened.
TEST_F(InstanceChannelTest, StartPushedOutBeforeItsCommitIsToldSo) {
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first);
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    // The running program's part, played by hand: take the message, answer
    // the acknowledgement and the refusal at once, and close.
    std::thread program([&] {
        pollfd poller{first.fd, POLLIN, 0};
        if (poll(&poller, 1, 10000) != 1) return;
        const int connection = accept4(first.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        InstanceMessage::Reader reader;
        char buffer[4096];
        while (reader.state() == InstanceMessage::Reader::State::incomplete) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reader.append(std::string_view(buffer, static_cast<size_t>(n)));
        }
        const std::string answer =
            std::string(InstanceMessage::kAcknowledgement) + std::string(InstanceMessage::kBusy);
        (void)send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
    });
    const auto failure = InstanceChannel::handOver(later.fd, {"tervolo://point/A"}, 10.0);
    program.join();
    EXPECT_EQ(failure, "the running TervoloNG is busy with too many other starts; try again");
    close(first.fd);
}

// The running program still starts (its mark held, nobody accepting) when a
// later start hands a link over, and for longer than the answer's time: the
// later start says it waits and goes on waiting; once the program answers,
// the link is taken. Without the wait the start gave up after the answer's
// time and the program, reading the message later, found nobody to commit it.
TEST_F(InstanceChannelTest, LaterStartWaitsForAProgramStillStarting) {
    auto first = InstanceChannel::claim(path_);
    ASSERT_EQ(first.kind, Kind::first) << first.error;
    ASSERT_GE(first.startingFd, 0);
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running);
    EXPECT_EQ(later.peer, getpid());
    EXPECT_TRUE(InstanceChannel::stillStarting(path_, later.peer));

    std::vector<std::string> notes;
    auto handing = std::async(std::launch::async, [&] {
        return InstanceChannel::handOver(
            later.fd, {"tervolo://point/A"}, 0.1,
            {path_, later.peer, 60.0, [&](const std::string& note) { notes.push_back(note); }});
    });
    // Five times the answer's time passes while the program starts.
    ASSERT_EQ(handing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << handing.get().value_or("handed over");

    std::vector<std::vector<std::string>> received;
    InstanceServer server(
        first.fd, path_,
        [&](const std::vector<std::string>& links) {
            received.push_back(links);
            return size_t{0};
        },
        nullptr, first.startingFd);
    // The start sees the mark go within its look's interval, then its answer comes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handing.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::RunLoop::runUntilIdle();
    }
    ASSERT_EQ(handing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(handing.get(), std::nullopt);
    pumpUntil([&] { return server.openConnections() == 0; });
    EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"tervolo://point/A"}}));
    EXPECT_EQ(notes, (std::vector<std::string>{"waiting for the running TervoloNG (process " +
                                               std::to_string(getpid()) + ") to finish starting"}));
    // Started: a start now gets the answer's time only.
    EXPECT_FALSE(InstanceChannel::stillStarting(path_, getpid()));
}

// A start that never ends, or a program that ends while it starts: the later
// start gives up, at the start's bound or at once, says why, and the link is
// never opened by a program that comes up afterwards.
TEST_F(InstanceChannelTest, LaterStartGivesUpOnAStartThatHangsOrEnds) {
    // Hangs: the start's bound (shortened here) runs out.
    {
        auto first = InstanceChannel::claim(path_);
        ASSERT_EQ(first.kind, Kind::first) << first.error;
        auto later = InstanceChannel::claim(path_);
        ASSERT_EQ(later.kind, Kind::running);
        const auto failure =
            InstanceChannel::handOver(later.fd, {"tervolo://point/A"}, 0.1, {path_, later.peer, 0.3, {}});
        EXPECT_EQ(failure, "the running TervoloNG (process " + std::to_string(getpid()) +
                               ") was still starting after 0.3 s; the links were not handed over");
        std::vector<std::vector<std::string>> received;
        {
            InstanceServer server = recordingInstanceServer(first.fd, path_, received);
            pumpUntil([&] { return server.openConnections() == 0; });
        }
        close(first.startingFd);
        EXPECT_TRUE(received.empty());
    }
    // Ends: another process marks its start and listens as a claim does,
    // then dies while still starting. Everything the child needs is made
    // before the fork.
    const std::string mark = path_ + ".starting";
    const sockaddr_un address = unixSocketAddress(path_);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        const int marked = open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool listening =
            marked >= 0 && fcntl(marked, F_OFD_SETLK, &range) == 0 && server >= 0 &&
            bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(server, 16) == 0;
        const char kind = listening ? 'f' : 'x';
        if (write(ready[1], &kind, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char kind = 0;
    ASSERT_EQ(read(ready[0], &kind, 1), 1);
    close(ready[0]);
    ASSERT_EQ(kind, 'f');
    auto later = InstanceChannel::claim(path_);
    ASSERT_EQ(later.kind, Kind::running) << later.error;
    EXPECT_EQ(later.peer, program);
    std::atomic<bool> waiting{false};
    auto handing = std::async(std::launch::async, [&] {
        return InstanceChannel::handOver(
            later.fd, {"tervolo://point/A"}, 0.1,
            {path_, later.peer, 60.0, [&](const std::string&) { waiting = true; }});
    });
    ASSERT_TRUE(tervolo::testsupport::eventually([&] { return waiting.load(); }, std::chrono::seconds(60)));
    kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    // Well within the start's bound of a minute.
    ASSERT_EQ(handing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(handing.get(), "the running TervoloNG (process " + std::to_string(program) +
                                 ") ended before it took the links");
}

// However the running program's end shows to a later start that hands its
// links over, the start says the program ended: a connection closed before
// the message (a broken pipe on it), one closed while the message was still
// being written, one closed with bytes unread (on a local socket that is the
// reset: SO_LINGER changes nothing there), one closed with no answer, or with
// no outcome after the commit. A program that lives and answers is still
// heard. The hand-over never raises SIGPIPE, whatever the end. The program's
// part is played by hand on the first start's socket, its process is this one.
TEST_F(InstanceChannelTest, HandOverToAProgramThatEndsSaysSo) {
    const auto accepted = [](int listening) {
        pollfd poller{listening, POLLIN, 0};
        if (poll(&poller, 1, 10000) != 1) return -1;
        return accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    };
    const auto readable = [](int connection) {
        pollfd poller{connection, POLLIN, 0};
        return poll(&poller, 1, 10000) == 1;
    };
    const auto readMessage = [](int connection) {
        InstanceMessage::Reader reader;
        char buffer[4096];
        while (reader.state() == InstanceMessage::Reader::State::incomplete) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            reader.append(std::string_view(buffer, static_cast<size_t>(n)));
        }
        return reader.state() == InstanceMessage::Reader::State::complete;
    };
    const auto answer = [](int connection, std::string_view text) {
        EXPECT_EQ(send(connection, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    };
    const auto closing = [](int& fd) {
        close(fd);
        fd = -1;
    };
    struct Case {
        const char* name;
        // The program's part on its listening socket, which it may close.
        std::function<void(int& listening)> program;
        // The program has played its part before the start writes.
        bool before = false;
        // More than the start's socket takes at once: the message is still
        // being written while the program acts.
        bool longMessage = false;
        // Else the program refused the links.
        bool ends = true;
    };
    const Case cases[] = {
        {.name = "closed before the message",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 closing(connection);
             },
         .before = true},
        {.name = "gone before it accepted",
         .program = [&](int& listening) { closing(listening); },
         .before = true},
        {.name = "closed with the message unread",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 readable(connection);
                 closing(connection);
             }},
        {.name = "closed while the message was written",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 char part[100];
                 EXPECT_GT(recv(connection, part, sizeof part, 0), 0);
                 closing(connection);
             },
         .longMessage = true},
        {.name = "closed without an answer",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 EXPECT_TRUE(readMessage(connection));
                 closing(connection);
             }},
        {.name = "closed before the commit",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 EXPECT_TRUE(readMessage(connection));
                 // The commit's write breaks even if it comes before the close.
                 shutdown(connection, SHUT_RD);
                 answer(connection, InstanceMessage::kAcknowledgement);
                 closing(connection);
             }},
        {.name = "closed with the commit unread",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 EXPECT_TRUE(readMessage(connection));
                 answer(connection, InstanceMessage::kAcknowledgement);
                 readable(connection);
                 closing(connection);
             }},
        {.name = "closed without the outcome after the commit",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 EXPECT_TRUE(readMessage(connection));
                 answer(connection, InstanceMessage::kAcknowledgement);
                 char commit[InstanceMessage::kCommit.size()];
                 EXPECT_EQ(recv(connection, commit, sizeof commit, MSG_WAITALL),
                           static_cast<ssize_t>(sizeof commit));
                 closing(connection);
             }},
        // Alive and refusing: what it says is what the start says.
        {.name = "refused while the message was written",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 char part[100];
                 EXPECT_GT(recv(connection, part, sizeof part, 0), 0);
                 answer(connection, InstanceMessage::kRefused);
                 closing(connection);
             },
         .longMessage = true,
         .ends = false},
        {.name = "answered what no program says",
         .program =
             [&](int& listening) {
                 int connection = accepted(listening);
                 EXPECT_TRUE(readMessage(connection));
                 answer(connection, "the answer is 42\n");
                 readable(connection);
                 closing(connection);
             },
         .ends = false},
    };
    const std::string longLink = "https://s.example/" + std::string(2000, 'a');
    const std::string ended =
        "the running TervoloNG (process " + std::to_string(getpid()) + ") ended before it took the links";
    for (const Case& test : cases) {
        // Told the program's process by its claim, as the program does, or not.
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (named ? "" : ", the program's process not named"));
            auto first = InstanceChannel::claim(path_);
            ASSERT_EQ(first.kind, Kind::first) << first.error;
            close(first.startingFd);  // started: the start does not wait for it
            auto later = InstanceChannel::claim(path_);
            ASSERT_EQ(later.kind, Kind::running) << later.error;
            std::vector<std::string> links = {"tervolo://point/A"};
            if (test.longMessage) {
                links.assign(30, longLink);
                const int smallest = 1;  // the kernel's least, a few kB
                ASSERT_EQ(setsockopt(later.fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
            }
            int listening = first.fd;
            std::thread program([&] { test.program(listening); });
            if (test.before) program.join();

            // A SIGPIPE of the hand-over's writes waits here instead of ending the test.
            sigset_t pipe{};
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            sigset_t previous{};
            EXPECT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &previous), 0);
            const auto failure = named ? InstanceChannel::handOver(later.fd, links, 30.0, {path_, later.peer})
                                       : InstanceChannel::handOver(later.fd, links, 30.0);
            sigset_t pending{};
            sigpending(&pending);
            const bool raised = sigismember(&pending, SIGPIPE) == 1;
            const timespec none{};
            if (raised) sigtimedwait(&pipe, nullptr, &none);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);

            if (!test.before) program.join();
            if (listening >= 0) close(listening);
            EXPECT_FALSE(raised);
            EXPECT_EQ(failure, test.ends ? ended : "the running TervoloNG refused the links");
        }
    }
}

// Another process holds the claim's lock for the whole wait (a start that
// hangs): this start cannot tell whether a program runs, so its claim is
// undecided, and says whose lock it waited for.
TEST_F(InstanceChannelTest, LockHeldElsewhereLeavesTheClaimUndecided) {
    // A lock of another open file is another holder, even in this process.
    const std::string lockPath = path_ + ".lock";
    const int holder = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto claim = InstanceChannel::claim(path_, 0.2);
    EXPECT_EQ(claim.kind, Kind::undecided);
    EXPECT_EQ(claim.fd, -1);
    EXPECT_EQ(claim.error, "another start of TervoloNG (process " + std::to_string(getpid()) + ") has held " +
                               lockPath + " for 0.2 s");
    close(holder);
    auto after = InstanceChannel::claim(path_, 0.2);
    EXPECT_EQ(after.kind, Kind::first) << after.error;
    close(after.fd);
}

// Starts that claim at the same moment take turns at the lock: exactly one
// listens, every other one reaches it.
TEST_F(InstanceChannelTest, SimultaneousClaimsLeaveOneFirst) {
    constexpr int kStarts = 8;
    std::vector<InstanceChannel::Claim> claims(kStarts);
    std::atomic<bool> go{false};
    std::vector<std::thread> starts;
    for (int index = 0; index < kStarts; ++index) {
        starts.emplace_back([&, index] {
            while (!go) std::this_thread::yield();
            claims[index] = InstanceChannel::claim(path_);
        });
    }
    go = true;
    for (auto& start : starts) start.join();
    int firsts = 0;
    int running = 0;
    for (const auto& claim : claims) {
        firsts += claim.kind == Kind::first;
        running += claim.kind == Kind::running;
        if (claim.fd >= 0) close(claim.fd);
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(running, kStarts - 1);
}

}  // namespace
