# Shared set-up for the project's scripts: Debian packages, locales and the build.
# Sourced, not run. Expects to be at the repository's root.

# To build and run the program (at-spi2-core: the accessibility bus every desktop has, without
# which GTK warns at each start; libpulse and GStreamer's audio library: the game's sound sink).
BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libmanette-0.2-dev libpng-dev libglib2.0-dev
  libx11-dev libpulse-dev libgstreamer-plugins-base1.0-dev
  libglib2.0-dev-bin libegl-dev glib-networking ca-certificates fonts-dejavu-core librsvg2-bin
  at-spi2-core
)
# To show the program when the machine has no display of its own.
HEADLESS_PACKAGES=(xvfb xauth dbus-daemon imagemagick)
# To run the test suite.
TEST_PACKAGES=(
  libgtest-dev libx11-dev python3
  xvfb xauth openbox xdotool x11-utils wmctrl imagemagick dbus-daemon
  iproute2 util-linux openssl tcpdump procps weston
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-tur locales
  libumockdev0 gir1.2-umockdev-1.0 umockdev python3-gi
  desktop-file-utils appstream librsvg2-bin dpkg-dev file lintian man-db
  pulseaudio pulseaudio-utils
)

BUILD_DIR=${BUILD_DIR:-build}

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet; quick when none is missing.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# Generates the named locales (e.g. tr_TR.UTF-8) unless the C library already has them.
ensure_locales() {
  local wanted=() locale
  for locale in "$@"; do
    locale -a 2>/dev/null | grep -qix "${locale/UTF-8/utf8}" || wanted+=("$locale")
  done
  ((${#wanted[@]})) || return 0
  say "generating locales ${wanted[*]}"
  for locale in "${wanted[@]}"; do
    as_root sed -i "s/^# *\(${locale//./\\.} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${locale//./\\.} UTF-8" /etc/locale.gen ||
      echo "$locale UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  done
  as_root locale-gen >/dev/null
}

# Configures and builds the project in $BUILD_DIR; warnings are errors.
#   build_project program [CMAKE ARGS...]   the program and the files installed with it alone:
#                                           the test suite's libraries need not be installed (a
#                                           build folder configured with the tests keeps them,
#                                           and only these are built)
#   build_project tests [CMAKE ARGS...]     everything, the test suite included
# Either order works in one folder: switching the tests on reconfigures, and the program's objects
# are reused, since its compiler flags do not change.
build_project() {
  local mode=$1
  shift
  local cache=$BUILD_DIR/CMakeCache.txt configure=()
  if [[ ! -f $BUILD_DIR/build.ninja ]]; then
    configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_WERROR=ON)
    [[ $mode == tests ]] && configure+=(-DTK_BUILD_TESTS=ON) || configure+=(-DTK_BUILD_TESTS=OFF)
  elif [[ $mode == tests ]] && ! grep -qx 'TK_BUILD_TESTS:BOOL=ON' "$cache"; then
    configure=(-DTK_BUILD_TESTS=ON)
  fi
  if ((${#configure[@]} || $#)); then
    say "configuring in $BUILD_DIR"
    cmake -S . -B "$BUILD_DIR" "${configure[@]}" "$@" >/dev/null
  fi
  say "building"
  if [[ $mode == program ]]; then
    # And what is installed with it, so that the README's install steps can follow.
    cmake --build "$BUILD_DIR" --target tarvik-korvo icons package_docs
  else
    cmake --build "$BUILD_DIR"
  fi
}
