# A port of 127.0.0.1 where a connect never ends: a listener that never
# accepts, its one place in the backlog taken, so the kernel drops every
# further SYN. Prints the port, then holds it for ten minutes.
import socket
import time

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(0)
fill = []
for _ in range(2):
    c = socket.socket()
    c.setblocking(False)
    c.connect_ex(s.getsockname())
    fill.append(c)
time.sleep(0.5)
print(s.getsockname()[1], flush=True)
time.sleep(600)
