#include "NuvraRelayService.h"

int main(int argc, char** argv)
{
    // System-scope settings stay where the system keeps them (/etc/xdg).
    NuvraRelayService service(argc, argv);
    return service.exec();
}
