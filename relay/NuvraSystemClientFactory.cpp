/*
 * Each getClient call allocates a fresh NuvraSystemClient and keeps no pointer to it.
 */
#include "NuvraSystemClientFactory.h"

#include "NuvraSystemClient.h"

INuvraRelayClient* NuvraSystemClientFactory::getClient()
{
    return new NuvraSystemClient;
}
