#!/bin/sh
# The release build's check of the ffmpeg it packages, against stand-ins that print an
# ffmpeg's own lists: one with both capture sources, one without gfxcapture (an older
# ffmpeg), one that is no ffmpeg at all.
set -eu
check="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
stand_in() {  # name, filter lines
  cat >"$dir/$1" <<SCRIPT
#!/bin/sh
case "\$2" in
  -filters) printf 'Filters:\n  T.. = Timeline support\n  | = Source or sink filter\n%b' '$2' ;;
  -encoders) printf 'Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n A....D aac                  AAC\n' ;;
  *) exit 1 ;;
esac
SCRIPT
  chmod +x "$dir/$1"
}
stand_in full ' ... format            V->V       Convert\n ... ddagrab           |->V       Grab Windows Desktop images\n ... gfxcapture        |->V       Capture graphics\n'
stand_in old ' ... format            V->V       Convert\n ... ddagrab           |->V       Grab Windows Desktop images\n'
printf '#!/bin/sh\necho "not a real ffmpeg"\n' >"$dir/fake"
chmod +x "$dir/fake"

cmake -DFFMPEG="$dir/full" -DSTAMP="$dir/stamp" -P "$check"
[ -f "$dir/stamp" ] || { echo "no stamp for a complete ffmpeg"; exit 1; }
for bad in old fake; do
  if cmake -DFFMPEG="$dir/$bad" -DSTAMP="$dir/stamp-$bad" -P "$check" >"$dir/out" 2>&1; then
    echo "the $bad ffmpeg was accepted"; exit 1
  fi
  [ ! -f "$dir/stamp-$bad" ] || { echo "a stamp for the $bad ffmpeg"; exit 1; }
done
cmake -DFFMPEG="$dir/old" -P "$check" 2>&1 | tr '\n' ' ' | tr -s ' ' | grep -q "lacks the gfxcapture filter" || {
  echo "the refusal does not say what is missing"; exit 1; }
echo "ffmpeg check: accepted the complete one, refused the old one and the fake"
