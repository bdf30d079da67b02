// The route that the system keeps for one managed address: to exactly the
// address's prefix over its family's forwarding interface. It records
// whether the route is in place, whether it is wanted (put back when lost),
// whether the forwarding list asks for it, and the interface of the latest
// attempt, which its removal names.
#ifndef OSTRA_BLOCKER_MANAGEDROUTE_H_
#define OSTRA_BLOCKER_MANAGEDROUTE_H_

#include <cstdint>

#include "addresses/IpAddressRecord.h"
#include "platform/Records.h"

namespace ostra {

class ManagedRoute {
 public:
  bool inPlace() const { return inPlace_; }
  bool wanted() const { return wanted_; }
  bool forwarded() const { return forwarded_; }
  // The interface of the latest attempt, or of the route that serves the
  // address; kNoInterface: none.
  uint32_t interfaceIndex() const { return interfaceIndex_; }

  // The latest list update names the address on the forwarding list: its
  // route is wanted, and stays wanted when an attempt to add it fails. Or it
  // names it elsewhere only: wanted as before, until an attempt fails.
  void listForwarding() { wanted_ = forwarded_ = true; }
  void unlistForwarding() { forwarded_ = false; }
  // Another handle's route serves the address: wanted, as when routed here.
  void want() { wanted_ = true; }
  // An addition over the interface is about to be tried: recorded first, so
  // that it also holds when the attempt is refused or fails.
  void attempt(uint32_t interfaceIndex) { interfaceIndex_ = interfaceIndex; }
  // The route was created, or was there already.
  void added() { inPlace_ = wanted_ = true; }
  // The creation failed. A route that the forwarding list asks for stays
  // wanted, so that the next rule application, repair or validation tries
  // again once the failure has passed; one made on demand waits for the
  // next drop.
  void failed() {
    inPlace_ = false;
    if (!forwarded_) wanted_ = false;
  }
  // A route over the interface serves the address, whoever added it.
  void taken(uint32_t interfaceIndex) {
    inPlace_ = true;
    interfaceIndex_ = interfaceIndex;
  }
  // The route has gone, removed by this handle or by others; a wanted one
  // stays wanted, so that it is put back.
  void lost() { inPlace_ = false; }
  // The routing table holds no route for the address at all.
  void forget() {
    inPlace_ = false;
    interfaceIndex_ = kNoInterface;
  }

 private:
  uint32_t interfaceIndex_ = kNoInterface;
  bool inPlace_ = false;
  bool wanted_ = false;
  bool forwarded_ = false;
};

// The row of the managed route to `address` over `interfaceIndex`, from
// `defaults` as InitializeIpForwardEntry filled it: exactly the address's
// prefix, on-link (the unspecified next hop of its family), no site prefix,
// metric 100, protocol NetMgmt, manual origin. The LUID stays as it is, so
// that the index selects the interface.
RouteRow managedRouteRow(RouteRow defaults, const IpAddressRecord& address,
                         uint32_t interfaceIndex);

}  // namespace ostra

#endif  // OSTRA_BLOCKER_MANAGEDROUTE_H_
