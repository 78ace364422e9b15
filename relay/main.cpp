/*
 * Answers the informational options first, so --help and --version end the process with 0 before a
 * service is constructed, and otherwise hands the command line to the relay service, whose exec()
 * result becomes the exit code.
 */
#include "InfoOptions.h"
#include "NuvraRelayService.h"

static const char kUsage[] = R"(Usage: nuvrarelay [--port PORT] [--debug]

The relay service of the Halvane board suite: it publishes the pens, touches
and response hubs of the suite to websocket clients on one TLS port (9082
unless nuvrarelay.ini or --port says otherwise) and takes their commands. It
runs in the foreground (under systemd: nuvrarelay.service) and finds its
settings (nuvrarelay.ini), TLS files (ssl/nuvrarelay.crt, ssl/nuvrarelay.key)
and web folder (www/) beside its program.

  --port PORT  listen on this port (the last one given wins over the settings)
  --debug      accepted; changes nothing
  --help       show this help and exit
  --version    show the version and exit

Signals: TERM, INT and HUP stop it, USR1 pauses it (the port is closed), USR2
resumes it.
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "nuvrarelay", kUsage))
        return 0;
    // System-scope settings stay where the system keeps them (/etc/xdg).
    NuvraRelayService service(argc, argv);
    // The service is a local of main, so it is destroyed after exec() returns and before the
    // process ends.
    return service.exec();
}
