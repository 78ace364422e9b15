// Runs the whole test program in a PID namespace of its own (with its own
// /proc), so that the manager's look at the process table sees only the
// processes of the test. The program re-executes itself under unshare.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

__attribute__((constructor)) void enterPidNamespace()
{
    if (getpid() == 1 || std::getenv("MANAGER_TESTS_IN_PID_NAMESPACE"))
        return;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        words.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || words.empty())
        return;
    self[n] = '\0';
    std::vector<std::string> command = {"unshare", "-p", "-f", "--mount-proc", self};
    command.insert(command.end(), words.begin() + 1, words.end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv("MANAGER_TESTS_IN_PID_NAMESPACE", "1", 1);
    execvp("unshare", argv.data());
    // Without unshare the tests run in the machine's namespace.
}

} // namespace
