#!/usr/bin/env bash
# The portable core reaches the outside only through its three seams: no
# platform header and no real time in any of its files.
set -u
cd "$(dirname "$0")/.."
core="clock shell link protocol data update control"
pattern='#include *[<"](windows\.h|winbase\.h|unistd\.h|fcntl\.h|termios\.h|pthread\.h|sys/[^>"]*|time\.h|ctime|chrono|thread)[>"]|GetTickCount|clock_gettime|gettimeofday|std::chrono|this_thread'
hits=$(grep -rnE "$pattern" $core --include='*.h' --include='*.cpp')
if [ -n "$hits" ]; then
  echo "The core reaches past its seams:"
  echo "$hits"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
