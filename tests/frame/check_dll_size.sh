#!/usr/bin/env bash
# The DLL's size budget: setup programs carry the DLL in every installer they build, and the
# budget is what the DLL may take with all it does. Usage: check_dll_size.sh DLL MAX_BYTES
set -u
dll=$1 max=$2
size=$(stat -c %s "$dll") || { echo "cannot read $dll"; exit 1; }
if [ "$size" -gt "$max" ]; then
    echo "$dll is $size bytes, over its budget of $max bytes (objdump -h shows each section's raw size;"
    echo "the file grows in steps of 512 bytes, its file alignment)"
    exit 1
fi
echo "$dll is $size bytes, within its budget of $max bytes"
