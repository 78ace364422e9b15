# Debian 12 packages of the project, sourced by the set-up scripts.
BUILD_PACKAGES="cmake ninja-build g++ pkg-config ccache
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5x11extras5-dev qtwebengine5-dev libqt5webchannel5-dev
  libusb-1.0-0-dev libhidapi-dev libudev-dev libxtst-dev libx11-dev libxrandr-dev libsystemd-dev
  googletest libgtest-dev libgmock-dev
  lzma-dev libwebsockets-dev libssl-dev zlib1g-dev libbenchmark-dev
  libboost-thread-dev libboost-date-time-dev libeigen3-dev python3 libquazip1-qt5-dev"
# What building the Debian packages needs besides BUILD_PACKAGES.
PACKAGE_BUILD_PACKAGES="debhelper dpkg-dev"
# The package test (tests/package) also checks them with lintian and boots
# them in a Debian 12 root made by debootstrap.
TEST_PACKAGES="$PACKAGE_BUILD_PACKAGES lintian debootstrap debian-archive-keyring systemd-container
  python3-pil sigrok-cli crudini xvfb x11-xserver-utils xdotool socat python3 util-linux dbus-daemon libxml2-utils pandoc nodejs xz-utils openssl tinyproxy-bin iproute2 srecord xmlstarlet python3-intelhex desktop-file-utils xinput python3-numpy python3-scipy faketime trayer imagemagick xserver-xephyr gtkwave fonts-dejavu-core x11-utils chromium
  qemu-system-x86 e2fsprogs"

# Commands the tests need, with the Debian package that brings each: installed
# only when the command is missing, since a node.js from elsewhere may bring
# its own npm that Debian's package would conflict with.
TEST_COMMANDS="npm:npm"

# Installs the package of each command:package pair whose command is missing.
install_missing_commands() {
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || install_missing "${pair#*:}"
  done
}

# Installs whichever of the named packages are missing.
install_missing() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "Installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
  fi
}

# The shared folders of the programs that run as the user, the calibration
# folder among them: the group halvane may replace their files (setgid, not
# sticky).
make_shared_folders() {
  getent group halvane >/dev/null || groupadd --system halvane
  install -d -o root -g halvane -m 2775 /var/lib/halvane /var/lib/halvane/NuvraSystem
  install -d -o root -g halvane -m 2775 /etc/halvane/calibration
}

# Configures and builds the tree in build/.
build_tree() {
  cmake -S "$TOP" -B "$TOP/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$TOP/build" -j "$(nproc)"
}

# Configures the ThreadSanitizer tree in build-tsan/ and builds the tests of the
# label tsan with what they start.
build_tsan_tree() {
  cmake -S "$TOP" -B "$TOP/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVRA_SANITIZE=thread >/dev/null
  cmake --build "$TOP/build-tsan" -j "$(nproc)" --target nuvra_tsan_tests
}

# Configures the AddressSanitizer and UBSan tree in build-asan/ and builds all
# of it (every test of it carries the label asan).
build_asan_tree() {
  # -O1 and line tables only: the tree builds in about two thirds of the time.
  cmake -S "$TOP" -B "$TOP/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVRA_SANITIZE=address \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  # Bounded to about as long as the normal run beside it takes, so that the
  # lane's tests add only their own bound (ASAN_TEST_MINUTES in
  # scripts/run-tests) to the whole run; a build that takes longer fails the
  # lane.
  timeout 32m cmake --build "$TOP/build-asan" -j "$(nproc)"
}
