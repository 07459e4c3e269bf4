// The operator's web console as subcommands of korvel-service: `web`
// serves it, `web-user` writes its users file. Native build only.
#pragma once

// `korvel-service web --listen HOST:PORT [--config FILE] [--db PATH] [--users FILE]
// [--cert FILE --key FILE] [options]`, argv[0] being "web": serves until
// SIGINT or SIGTERM. Answers 0, 1 when it cannot serve, 2 after the usage
// on a wrong option.
int WebCommand(int argc, char **argv);
// `korvel-service web-user FILE NAME`, argv[0] being "web-user": the
// password from stdin (a line; without echo on a terminal) hashed into
// FILE for NAME. Answers 0, 1 when FILE cannot be written, 2 on a wrong
// argument.
int WebUserCommand(int argc, char **argv);
