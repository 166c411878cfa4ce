# Helpers shared by the build and test scripts (sourced, not run).

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

log() { printf '\n== %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Installs the Debian packages that are missing; does nothing when all are there.
_apt_updated=0
apt_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Another apt or dpkg run (an unattended upgrade, a second build) may hold
  # the dpkg lock: apt waits for it up to APT_LOCK_TIMEOUT seconds.
  local lock=(-o "DPkg::Lock::Timeout=${APT_LOCK_TIMEOUT:-600}")
  if _dpkg_lock_held; then
    log "waiting for another apt/dpkg run to release the dpkg lock (up to ${APT_LOCK_TIMEOUT:-600} s)"
  fi
  if [ $_apt_updated -eq 0 ]; then
    $sudo apt-get "${lock[@]}" update -qq || die "apt-get update failed"
    _apt_updated=1
  fi
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" || die "could not install ${missing[*]}"
}

# True while some process holds the dpkg frontend lock (best effort: needs
# fuser from psmisc, or says nothing).
_dpkg_lock_held() {
  command -v fuser >/dev/null 2>&1 || return 1
  fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1
}

# install_package_lists FILE...: installs the packages the lists name (one
# name per line, # comments).
install_package_lists() {
  local pkgs
  pkgs=$(cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
  # shellcheck disable=SC2086
  apt_install $pkgs
}

# Everything of scripts/packages/*.txt: the builds and every test stage.
install_build_deps() {
  install_package_lists "$ROOT"/scripts/packages/*.txt
}

# Only what building the library and the host needs (scripts/packages/build.txt).
install_demo_deps() {
  install_package_lists "$ROOT"/scripts/packages/build.txt
}

# configure_and_build BUILD_DIR [cmake args...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -DMQX_WERROR=ON "$@" >/dev/null || die "configure of $dir failed"
  cmake --build "$dir" -j "$JOBS" || die "build in $dir failed"
}
