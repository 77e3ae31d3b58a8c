# Sourced by the scripts, from the checkout's top: the Node.js the page is
# built and tested with. Vite needs Node.js 20.19 or newer; where the machine
# has an older one (Debian 12 ships 18), setup.sh puts a pinned Node.js from
# the npm registry into build/node, which then comes first on PATH.
velkaro_node_dir=$PWD/build/node
velkaro_node_version=22.24.0
velkaro_node_integrity=sha512-vZYPlB3Ivt4JXaj4/JyQy3FOgL8BrEwEoNMhjDA5NgzfkuuoYq3alI41jqdAMjOXbTp1Uc4mLtkU4YJFeVkKIw==
if [ -x "$velkaro_node_dir/bin/node" ]; then
  case ":$PATH:" in
    *":$velkaro_node_dir/bin:"*) ;;
    *) export PATH="$velkaro_node_dir/bin:$PATH" ;;
  esac
fi

# Whether the node first on PATH can build the page.
velkaro_node_is_new_enough() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
