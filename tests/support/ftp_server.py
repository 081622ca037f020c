"""The tests' FTP server: Debian's pyftpdlib with one user and write access.

Names are kept as the bytes the client sent (a GBK name is stored under its
GBK bytes and listed in them). Options give the folder listings of other
servers (those servers know no MLSD) and an upload that the server breaks
off, as a full disk does.
"""
import argparse
import errno
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, _FileReadWriteError, proto_cmds
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument('-i', dest='address', required=True)
parser.add_argument('-p', dest='port', type=int, required=True)
parser.add_argument('-u', dest='user', required=True)
parser.add_argument('-P', dest='password', required=True)
parser.add_argument('-d', dest='root', required=True)
# mlsd: MLSD and Unix-style LIST; unix: LIST only; dos: DOS/IIS-style LIST;
# names: bare names, sub-folders ending in "/", an empty line at the end.
parser.add_argument('--listing', choices=['mlsd', 'unix', 'dos', 'names'], default='mlsd')
# An upload fails with "426 No space left on device" once this many bytes came.
parser.add_argument('--break-stor', type=int, default=0)
args = parser.parse_args()


def listed_name(name):
    return name.encode('utf8', 'surrogateescape')


class ShapedFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        if args.listing in ('mlsd', 'unix'):
            yield from AbstractedFS.format_list(self, basedir, listing, ignore_err)
            return
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            folder = os.path.isdir(path)
            if args.listing == 'names':
                yield listed_name(name) + (b'/\r\n' if folder else b'\r\n')
            else:
                stamp = time.strftime('%m-%d-%y  %I:%M%p', time.localtime(st.st_mtime))
                size = '<DIR>         ' if folder else '%14d' % st.st_size
                yield ('%s       %s ' % (stamp, size)).encode('ascii') + listed_name(name) + b'\r\n'
        if args.listing == 'names':
            yield b'\r\n'


class BreakingDTP(DTPHandler):
    def handle_read(self):
        if self.receive and args.break_stor and self.tot_bytes_received >= args.break_stor:
            try:
                raise _FileReadWriteError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            except _FileReadWriteError:
                self.handle_error()
            return
        DTPHandler.handle_read(self)

    handle_read_event = handle_read


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')
FTPHandler.authorizer = authorizer
FTPHandler.unicode_errors = 'surrogateescape'
FTPHandler.abstracted_fs = ShapedFS
FTPHandler.dtp_handler = BreakingDTP
if args.listing != 'mlsd':
    FTPHandler.proto_cmds = {k: v for k, v in proto_cmds.items() if k not in ('MLSD', 'MLST')}
server = FTPServer((args.address, args.port), FTPHandler)
try:
    server.serve_forever()
finally:
    server.close_all()
