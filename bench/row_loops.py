# Reads the equalizer kernels' object code: the instructions of each row loop
# (RunGroup<G>) and how many of them touch the stack (a spill would).
#   python3 row_loops.py OBJDUMP OBJECT
import re, subprocess, sys
# the row loop of each RunGroup<G>: from the target of its last backward jump to that jump
out = subprocess.run([sys.argv[1], "-d", "--no-show-raw-insn", "-C", sys.argv[2]], capture_output=True, text=True).stdout
for block in out.split("\n\n"):
    m = re.search(r"<[^>]*RunGroup<(\d+)>\(", block)
    if not m: continue
    ins = [(int(a, 16), t) for a, t in re.findall(r"^\s*([0-9a-f]+):\s*(.*)$", block, re.M)]
    loop = None
    for at, t in ins:
        j = re.match(r"j\w+\s+([0-9a-f]+)\s", t)
        if j and int(j.group(1), 16) < at: loop = (int(j.group(1), 16), at)
    if not loop: continue
    body = [t for at, t in ins if loop[0] <= at <= loop[1]]
    stack = [t for t in body if re.search(r"\(%[er](sp|bp)\)", t)]
    print("  RunGroup<%s>: %d instructions per row loop, %d touching the stack" % (m.group(1), len(body), len(stack)))
