// A process tree for the tests of the asan tree: the parent starts a child
// that makes the fault named by the argument (leak, overflow or
// signed-overflow), ignores how the child ends and exits 0, as a test whose
// service fails unseen does.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

volatile int g_index = 8;
volatile size_t g_size = 8;   // unknown to UBSan's object-size check: ASan sees the overflow
volatile int g_large = INT_MAX;
void* volatile g_kept = nullptr;

__attribute__((noinline)) void leak()
{
    g_kept = std::malloc(24);
    g_kept = nullptr;
}

int fault(const char* kind)
{
    if (std::strcmp(kind, "leak") == 0) {
        leak();
        return 0;
    }
    if (std::strcmp(kind, "overflow") == 0) {
        char* bytes = static_cast<char*>(std::calloc(g_size, 1));
        const int past = bytes[g_index];   // a read: a store before free() could be left out
        std::free(bytes);
        return past == 1 ? 3 : 0;
    }
    if (std::strcmp(kind, "signed-overflow") == 0)
        return g_large + g_index > 0 ? 0 : 1;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    pid_t child = fork();
    if (child == 0)
        std::exit(fault(argv[1]));   // the leak check runs at exit
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
