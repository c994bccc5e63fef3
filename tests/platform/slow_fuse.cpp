// A FUSE file system for the end-to-end tests, spoken straight to the kernel (/dev/fuse, as
// root): its reads are answered late, and a read the kernel has handed to it cannot be taken
// back, not even by the end of the process that asked: the case of a FUSE or network file
// whose read hangs. Two files, read without the page cache (each read one request):
//   lento.csv      a point file; every read is answered after DELAY seconds;
//   rotto.geojson  no JSON at its start; the first read is answered at once, the later ones
//                  after DELAY seconds.
// slow_fuse MOUNTPOINT DELAY: mounts, writes "ready" on stdout, serves until SIGTERM or SIGINT,
// then unmounts.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;
extern "C" void onStop(int) { stopping = 1; }

struct File {
    const char* name;
    std::string bytes;
    bool firstReadAtOnce;
};

/// An open of a file: the first read is told from the later ones for each open.
struct Open {
    std::size_t file;
    int reads = 0;
};

using Clock = std::chrono::steady_clock;

struct Late {
    Clock::time_point due;
    std::vector<char> reply;
};

int device = -1;

void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size > 0) std::memcpy(out.data() + sizeof header, body, size);
    if (::write(device, out.data(), out.size()) < 0 && errno != ENOENT) std::perror("slow_fuse: reply");
}

fuse_attr attributesOf(std::uint64_t node, const std::vector<File>& files) {
    fuse_attr attr{};
    attr.ino = node;
    if (node == FUSE_ROOT_ID) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
    } else {
        attr.mode = S_IFREG | 0644;
        attr.nlink = 1;
        attr.size = files[node - 2].bytes.size();
    }
    return attr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: slow_fuse MOUNTPOINT DELAY\n");
        return 2;
    }
    const std::string mountPoint = argv[1];
    const auto delay = std::chrono::seconds(std::atoi(argv[2]));
    std::string points = "num , -X- , -Y-\r\n1 , 1 , 5\r\n2 , 2 , -1\r\n3 , 4 , 2\r\n";
    std::vector<File> files = {{"lento.csv", points, false}, {"rotto.geojson", "{ nope" + std::string(300000, ' ') + "}", true}};

    device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        std::perror("slow_fuse: /dev/fuse");
        return 1;
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("slow_fuse", mountPoint.c_str(), "fuse.slow_fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::perror("slow_fuse: mount");
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    std::vector<Late> late;
    std::vector<Open> opens;
    while (stopping == 0) {
        int waitMs = 100;
        const auto now = Clock::now();
        for (auto it = late.begin(); it != late.end();) {
            if (it->due <= now) {
                if (::write(device, it->reply.data(), it->reply.size()) < 0) std::perror("slow_fuse: late reply");
                it = late.erase(it);
            } else {
                waitMs = std::min<int>(waitMs,
                                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count()) + 1);
                ++it;
            }
        }
        pollfd ready{device, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0) continue;
        const ssize_t got = ::read(device, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
            break;  // ENODEV: unmounted
        }
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, sizeof init);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_write = 65536;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                std::uint64_t node = 0;
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (in.nodeid == FUSE_ROOT_ID && std::strcmp(body, files[i].name) == 0) node = i + 2;
                }
                if (node == 0) {
                    reply(in.unique, ENOENT);
                    break;
                }
                fuse_entry_out entry{};
                entry.nodeid = node;
                entry.attr = attributesOf(node, files);
                reply(in.unique, 0, &entry, sizeof entry);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attributesOf(in.nodeid, files);
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = opens.size();
                opens.push_back({static_cast<std::size_t>(in.nodeid - 2)});
                out.open_flags = FOPEN_DIRECT_IO;  // every read comes here, none from a cache
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, sizeof read);
                Open& open = opens[read.fh];
                const File& file = files[open.file];
                const std::size_t from = std::min<std::size_t>(read.offset, file.bytes.size());
                const std::size_t size = std::min<std::size_t>(read.size, file.bytes.size() - from);
                Late answer{Clock::now() + (file.firstReadAtOnce && open.reads == 0 ? std::chrono::seconds(0) : delay), {}};
                ++open.reads;
                answer.reply.resize(sizeof(fuse_out_header) + size);
                fuse_out_header header{static_cast<std::uint32_t>(answer.reply.size()), 0, in.unique};
                std::memcpy(answer.reply.data(), &header, sizeof header);
                std::memcpy(answer.reply.data() + sizeof header, file.bytes.data() + from, size);
                late.push_back(std::move(answer));
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.namelen = 255;
                out.st.bsize = 4096;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_RELEASE:
            case FUSE_FLUSH:
                reply(in.unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:  // not heeded: the read is answered when it is due
                break;
            case FUSE_DESTROY:
                reply(in.unique, 0);
                stopping = 1;
                break;
            default:
                reply(in.unique, ENOSYS);
                break;
        }
    }
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    return 0;
}
