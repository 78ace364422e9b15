/*
 * Builds a USB device out of configfs folders and attribute files, and plugs it in by writing a
 * controller's name to its UDC attribute. loadControllers() must have provided the controllers
 * first; then create() makes the folder tree, addFunction() links functions into its one
 * configuration, and plug() binds the result. Each failing step leaves its reason, with errno, in
 * the error text. The destructor unbinds the gadget and takes the tree apart in reverse.
 */
#include "UsbGadget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace guestplayers {

namespace {

const char kGadgets[] = "/sys/kernel/config/usb_gadget";
const char kControllers[] = "/sys/class/udc";

// A folder that is missing or cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// dummy_udc.2 before dummy_udc.10.
bool byNumber(const std::string& a, const std::string& b)
{
    // Takes the digits after the last dot: "dummy_udc.10" gives 10. Without a dot, rfind() returns
    // npos, and adding 1 wraps to 0, so the whole name is read.
    auto number = [](const std::string& s) { return std::atoi(s.c_str() + s.rfind('.') + 1); };
    return number(a) < number(b);
}

// Attributes read back with a trailing newline, which would spoil a comparison with a folder name.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

bool writeAttribute(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The whole text goes in one write, because the kernel acts on an attribute once per write.
    ssize_t n = write(fd, text.data(), text.size());
    // close() may change errno, and callers report the reason of the write through fail().
    int saved = errno;
    close(fd);
    errno = saved;
    return n == ssize_t(text.size());
}

std::string readAttribute(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

bool modprobe(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {"modprobe"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not grow or change from here until
    // the spawn.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "modprobe", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal may interrupt the wait, which is then simply resumed; otherwise the child would be
    // left unreaped and its status unknown.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool UsbGadget::loadControllers(int count)
{
    // Modules are loaded only when no controller exists, so a later call finds those of the first
    // and goes straight to the checks.
    if (entries(kControllers).empty()) {
        if (!modprobe({"libcomposite"}) || !modprobe({"dummy_hcd", "num=" + std::to_string(count)}))
            return false;
    }
    struct stat st;
    // The folder exists only with configfs mounted and the gadget framework present; without it
    // create() could not work.
    if (stat(kGadgets, &st) != 0)
        return false;
    // The controllers register as the module's platform devices probe.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (int(entries(kControllers).size()) < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

UsbGadget::UsbGadget(std::string name, uint16_t vendor, uint16_t product, std::string serial)
    : name_(std::move(name)), path_(std::string(kGadgets) + "/" + name_), serial_(std::move(serial)),
      vendor_(vendor), product_(product)
{
}

UsbGadget::~UsbGadget()
{
    // Without a folder made by create() there is nothing to undo, and a folder of the same name
    // made by someone else is left alone.
    if (!created_)
        return;
    unplug();
    const std::string config = path_ + "/configs/c.1";
    // configfs refuses to remove what is still linked or has folders of the user's inside. So each
    // link goes before its function, the strings before their configuration, and the gadget's own
    // folder last.
    for (const std::string& f : functions_) {
        unlink((config + "/" + f).c_str());
        rmdir((path_ + "/functions/" + f).c_str());
    }
    rmdir((config + "/strings/0x409").c_str());
    rmdir(config.c_str());
    rmdir((path_ + "/strings/0x409").c_str());
    rmdir(path_.c_str());
}

// Reads errno, so it must be called right after the failing call, before any cleanup. It returns
// false so that callers can return its result directly.
bool UsbGadget::fail(const std::string& what)
{
    error_ = what + ": " + std::strerror(errno);
    return false;
}

bool UsbGadget::create()
{
    char id[8];
    if (mkdir(path_.c_str(), 0755) != 0)
        return fail("mkdir " + path_);
    // Set as soon as the folder exists, so that the destructor also clears up after a later step
    // that fails.
    created_ = true;
    // Four digits with leading zeros: 0x0D48 is written as "0x0d48", six characters and the
    // terminator.
    std::snprintf(id, sizeof id, "0x%04x", vendor_);
    if (!writeAttribute(path_ + "/idVendor", id))
        return fail("idVendor");
    std::snprintf(id, sizeof id, "0x%04x", product_);
    if (!writeAttribute(path_ + "/idProduct", id) || !writeAttribute(path_ + "/bcdDevice", "0x0100") ||
        !writeAttribute(path_ + "/bcdUSB", "0x0200"))
        return fail("device descriptor");
    const std::string strings = path_ + "/strings/0x409";
    if (mkdir(strings.c_str(), 0755) != 0 || !writeAttribute(strings + "/manufacturer", "Halvane test rig") ||
        !writeAttribute(strings + "/product", name_) || !writeAttribute(strings + "/serialnumber", serial_))
        return fail("strings");
    const std::string config = path_ + "/configs/c.1";
    if (mkdir(config.c_str(), 0755) != 0 || mkdir((config + "/strings/0x409").c_str(), 0755) != 0 ||
        !writeAttribute(config + "/strings/0x409/configuration", "board") ||
        !writeAttribute(config + "/MaxPower", "100"))
        return fail("configuration");
    return true;
}

// Needs create() to have succeeded, since the folders it writes into come from there.
std::string UsbGadget::addFunction(const std::string& kind, const std::string& instance)
{
    const std::string function = kind + "." + instance;
    const std::string folder = path_ + "/functions/" + function;
    if (mkdir(folder.c_str(), 0755) != 0) {
        fail("mkdir " + folder);
        return "";
    }
    // The link is what makes the function part of the configuration; the folder alone only defines
    // it.
    if (symlink(folder.c_str(), (path_ + "/configs/c.1/" + function).c_str()) != 0) {
        fail("link " + function);
        rmdir(folder.c_str());
        return "";
    }
    // Recorded only once both folder and link exist, as the destructor removes both for each name
    // listed.
    functions_.push_back(function);
    return folder;
}

bool UsbGadget::plug()
{
    if (!udc_.empty())
        return true;
    std::vector<std::string> controllers = entries(kControllers);
    std::sort(controllers.begin(), controllers.end(), byNumber);
    if (!lastUdc_.empty()) {
        auto it = std::find(controllers.begin(), controllers.end(), lastUdc_);
        // Moves the last controller to the front and keeps the order of the others: with 0, 1, 2,
        // 3 and last 2, the order becomes 2, 0, 1, 3.
        if (it != controllers.end())
            std::rotate(controllers.begin(), it, it + 1);
    }
    // An unbound gadget, this one included, reads as an empty string, which matches no controller.
    std::vector<std::string> taken;
    for (const std::string& g : entries(kGadgets))
        taken.push_back(trimmed(readAttribute(std::string(kGadgets) + "/" + g + "/UDC")));
    for (const std::string& c : controllers) {
        if (std::find(taken.begin(), taken.end(), c) != taken.end())
            continue;
        // Another player may take it first: then the write fails and the next is tried.
        if (writeAttribute(path_ + "/UDC", c)) {
            udc_ = lastUdc_ = c;
            return true;
        }
    }
    return fail("no free USB device controller");
}

bool UsbGadget::unplug()
{
    if (udc_.empty())
        return true;
    // An empty line in the UDC attribute unbinds the gadget.
    if (!writeAttribute(path_ + "/UDC", "\n"))
        return fail("unbind");
    // lastUdc_ is kept, so that the next plug() tries the same controller first. After a failed
    // unbind udc_ stays set, and the gadget still counts as plugged.
    udc_.clear();
    return true;
}

} // namespace guestplayers
