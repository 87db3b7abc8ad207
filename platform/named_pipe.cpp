#include "platform/named_pipe.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::string_view kSocketSuffix = ".sock";
constexpr std::string_view kLockSuffix = ".lock";
// Clients that may wait to be accepted; each one is dropped in turn.
constexpr int kListenBacklog = 16;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kLockMode = 0600;
// Anyone may connect to the socket file: whose connection counts is the peer check's decision,
// which needs no change of the file's group (a service without the right to change owners can
// make it too).
constexpr mode_t kSocketMode = 0666;
// Clients that the pipe's security does not admit, dropped in one call at most: a flood of them
// cannot keep the caller in the call.
constexpr int kRefusedDropsPerCall = 64;
// Supplementary groups of a peer that are looked at (Linux allows 65536; a peer with more is
// judged by the ones that fit, then its own group).
constexpr std::size_t kMaxPeerGroups = 1024;
constexpr std::size_t kGroupBufferSize = 16384;
// A group line longer than this (members listed by the thousand) is not read.
constexpr std::size_t kLargestGroupBuffer = 1024 * 1024;
constexpr const char* kGroupFile = "/etc/group";

std::string_view WithoutPrefix(std::string_view pipeName) {
    if (pipeName.starts_with(kPipePrefix)) {
        pipeName.remove_prefix(kPipePrefix.size());
    }
    return pipeName;
}

const char* RelocatedSocket() {
    const char* relocated = std::getenv("TAMSEL_PIPE_SOCKET");
    return relocated != nullptr && *relocated != '\0' ? relocated : nullptr;
}

// A path address, or (abstract) a name in the abstract namespace.
bool MakeAddress(std::string_view name, bool abstract, sockaddr_un& address, socklen_t& length) {
    if (name.empty() || name.size() > kMaxPipeSocketName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace; a path ends with one.
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                    (abstract ? 0 : 1));
    return true;
}

UniqueFd MakeSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

bool Bind(const UniqueFd& socket, std::string_view name, bool abstract) {
    sockaddr_un address{};
    socklen_t length = 0;
    return MakeAddress(name, abstract, address, length) &&
           ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

// Whether a server answers at the socket file `path`.
bool SomeoneServes(const std::string& path) {
    sockaddr_un address{};
    socklen_t length = 0;
    // Non-blocking: a server whose queue is full answers EAGAIN at once instead of holding us.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe || !MakeAddress(path, false, address, length)) {
        return false;
    }
    int connected;
    do {
        connected = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), length);
    } while (connected != 0 && errno == EINTR);
    // A socket file that refuses the connection to this user still has a server behind it.
    return connected == 0 || errno == EACCES || errno == EAGAIN;
}

// The socket file's folder, made when missing, opened without following a link; invalid (with
// the last error set) when it is not this user's alone.
UniqueFd OpenOwnFolder(const std::string& folder, const std::string& path) {
    const bool made = ::mkdir(folder.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return UniqueFd();
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir && made) {
        ::fchmod(dir.get(), kFolderMode);  // the mode it was made with, whatever the umask
    }
    struct stat info {};
    const bool own = dir && ::fstat(dir.get(), &info) == 0 && info.st_uid == ::geteuid() &&
                     (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!own) {
        // Another user's folder: when a server answers there, this is a second copy.
        SetLastError(SomeoneServes(path) ? ERROR_PIPE_BUSY : ERROR_ACCESS_DENIED);
        return UniqueFd();
    }
    return dir;
}

// The lock beside the socket file, taken; invalid (with the last error set) when another server
// holds it.
UniqueFd TakeLock(const UniqueFd& dir, const std::string& name) {
    UniqueFd lock(::openat(dir.get(), (name + std::string(kLockSuffix)).c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockMode));
    struct stat info {};
    if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastErrorFromErrno(lock ? EINVAL : errno);
        return UniqueFd();
    }
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            SetLastError(errno == EWOULDBLOCK ? ERROR_PIPE_BUSY : Win32FromErrno(errno));
            return UniqueFd();
        }
    }
    return lock;
}

bool Watch(const UniqueFd& poller, const UniqueFd& socket) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket.get();
    return ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, socket.get(), &event) == 0;
}

// The group's number from /etc/group, read with the C library's reader of that file rather than
// through the name service switch, which would load its modules (systemd's, with its libraries)
// into the service. The package makes the group there, as a system group.
bool LookUpGroup(std::string_view name, gid_t& gid) {
    if (name.empty()) {
        return false;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(kGroupFile, "re"), &std::fclose);
    if (!file) {
        return false;
    }
    std::vector<char> buffer(kGroupBufferSize);
    group entry{};
    group* found = nullptr;
    while (true) {
        const int error = ::fgetgrent_r(file.get(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestGroupBuffer) {
            buffer.resize(buffer.size() * 2);
            std::rewind(file.get());  // from the start again: where the reader stopped is not told
            continue;
        }
        if (error != 0) {
            return false;
        }
        if (found != nullptr && name == found->gr_name) {
            gid = found->gr_gid;
            return true;
        }
    }
}

// Accepts one waiting client of `socket`; invalid when none waits (errno EAGAIN) or on error.
UniqueFd AcceptOne(const UniqueFd& socket) {
    while (socket) {
        UniqueFd client(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client || (errno != EINTR && errno != ECONNABORTED)) {
            return client;
        }
    }
    errno = EAGAIN;
    return UniqueFd();
}

}  // namespace

std::string PipeSocketPath(std::string_view pipeName) {
    if (const char* relocated = RelocatedSocket()) {
        return relocated;
    }
    std::string_view name = WithoutPrefix(pipeName);
    const std::size_t blank = name.find_last_of(' ');
    if (blank != std::string_view::npos) {
        name.remove_prefix(blank + 1);
    }
    std::string file(name);
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(kPipeSocketFolder) + "/" + file + std::string(kSocketSuffix);
}

std::string PipeAbstractName(std::string_view pipeName) {
    if (const char* relocated = RelocatedSocket()) {
        return relocated;
    }
    return std::string(WithoutPrefix(pipeName));
}

NamedPipe::~NamedPipe() {
    RemoveSocketFile();
}

NamedPipe& NamedPipe::operator=(NamedPipe&& other) noexcept {
    if (this != &other) {
        RemoveSocketFile();
        lock_ = std::move(other.lock_);
        file_ = std::move(other.file_);
        abstract_ = std::move(other.abstract_);
        poller_ = std::move(other.poller_);
        path_ = std::move(other.path_);
        abstractName_ = std::move(other.abstractName_);
        clientGroup_ = other.clientGroup_;
        clientGroupKnown_ = other.clientGroupKnown_;
    }
    return *this;
}

void NamedPipe::RemoveSocketFile() {
    if (lock_ && file_) {
        ::unlink(path_.c_str());  // the folder is this user's alone and the lock is held
    }
}

bool NamedPipe::TakeAbstractName() {
    if (abstract_ || !poller_) {
        return abstract_.valid();
    }
    UniqueFd socket = MakeSocket();
    if (socket && Bind(socket, abstractName_, true) &&
        ::listen(socket.get(), kListenBacklog) == 0 && Watch(poller_, socket)) {
        abstract_ = std::move(socket);
    }
    return abstract_.valid();
}

bool NamedPipe::Admits(int client) const {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return false;
    }
    if (peer.uid == 0 || peer.uid == ::geteuid()) {
        return true;
    }
    if (!clientGroupKnown_) {
        return false;
    }
    if (peer.gid == clientGroup_) {
        return true;
    }
    std::vector<gid_t> groups(kMaxPeerGroups);
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(client, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0 &&
        errno != ERANGE) {
        return false;
    }
    groups.resize(std::min<std::size_t>(length / sizeof(gid_t), groups.size()));
    return std::find(groups.begin(), groups.end(), clientGroup_) != groups.end();
}

bool NamedPipe::DropClient() const {
    for (int refused = 0; refused < kRefusedDropsPerCall;) {
        // The socket file first: a flood at the abstract name never hides its clients.
        UniqueFd client = AcceptOne(file_);
        if (!client) {
            client = AcceptOne(abstract_);
        }
        if (!client) {
            return false;
        }
        if (Admits(client.get())) {
            return true;  // closed unread on leaving scope
        }
        ++refused;
    }
    errno = EAGAIN;
    return false;
}

NamedPipe CreateNamedPipe(std::string_view pipeName, DWORD /*openMode*/, DWORD /*pipeMode*/,
                          DWORD /*maxInstances*/, DWORD /*outBufferSize*/, DWORD /*inBufferSize*/,
                          DWORD /*defaultTimeOut*/, const PipeSecurity& security) {
    NamedPipe pipe;
    pipe.path_ = PipeSocketPath(pipeName);
    pipe.abstractName_ = PipeAbstractName(pipeName);
    sockaddr_un unused{};
    socklen_t unusedLength = 0;
    if (!MakeAddress(pipe.path_, false, unused, unusedLength) ||
        !MakeAddress(pipe.abstractName_, true, unused, unusedLength)) {
        return NamedPipe();
    }
    const std::size_t slash = pipe.path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : pipe.path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? pipe.path_ : pipe.path_.substr(slash + 1);
    UniqueFd dir = OpenOwnFolder(folder, pipe.path_);
    if (!dir) {
        return NamedPipe();
    }
    pipe.lock_ = TakeLock(dir, name);
    if (!pipe.lock_) {
        return NamedPipe();
    }
    // With the lock held, a socket file left there is a dead server's: it makes way.
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno(errno);
        return NamedPipe();
    }
    UniqueFd file = MakeSocket();
    if (!file || !Bind(file, pipe.path_, false)) {
        SetLastErrorFromErrno(errno);
        return NamedPipe();
    }
    pipe.file_ = std::move(file);  // from here on, closing the pipe removes the socket file
    // The mode is set before the socket listens: no connection is taken under the mode the
    // umask gave it.
    pipe.poller_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (::fchmodat(dir.get(), name.c_str(), kSocketMode, 0) != 0 ||
        ::listen(pipe.file_.get(), kListenBacklog) != 0 || !pipe.poller_ ||
        !Watch(pipe.poller_, pipe.file_)) {
        SetLastErrorFromErrno(errno);
        return NamedPipe();
    }
    pipe.clientGroupKnown_ = LookUpGroup(security.clientGroup, pipe.clientGroup_);
    pipe.TakeAbstractName();
    return pipe;
}

BOOL ConnectNamedPipe(const NamedPipe& pipe) {
    SetLastError(pipe ? ERROR_IO_PENDING : ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL DisconnectNamedPipe(const NamedPipe& pipe) {
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (pipe.DropClient()) {
        return TRUE;
    }
    SetLastError(errno == EAGAIN ? ERROR_PIPE_NOT_CONNECTED : Win32FromErrno(errno));
    return FALSE;
}

HANDLE ConnectToNamedPipe(std::string_view pipeName) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeAddress(PipeSocketPath(pipeName), false, address, length)) {
        return HANDLE();
    }
    HANDLE client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) {
        SetLastErrorFromErrno(errno);
        return HANDLE();
    }
    while (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return HANDLE();
        }
    }
    return client;
}

}  // namespace tamsel::platform
