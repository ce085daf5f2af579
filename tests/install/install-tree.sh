# SPDX-License-Identifier: MIT
# install-tree.sh - sourced by the install checks.
# install_tree (--debs DEB_DIR | --build BUILD_DIR) DEST sets prefix to an
# installed tree under DEST: the built Debian packages (all but the -dbgsym
# ones) unpacked into a scratch root with dpkg -x, no root needed; or
# BUILD_DIR installed with cmake --install.
install_tree() {
  local mode=$1 from=$2 dest=$3 deb n=0
  case $mode in
    --debs)
      for deb in "$from"/*.deb; do
        case $deb in *-dbgsym_*) continue ;; esac
        dpkg -x "$deb" "$dest/root"
        n=$((n + 1))
      done
      [ "$n" -ge 3 ] || { echo "install: found $n packages in $from" >&2; return 1; }
      prefix=$dest/root/usr
      ;;
    --build)
      prefix=$dest/prefix
      cmake --install "$from" --prefix "$prefix" >/dev/null
      ;;
    *) echo "install: $mode is neither --debs nor --build" >&2; return 1 ;;
  esac
}
