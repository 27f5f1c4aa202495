#pragma once

namespace fake_service
{

class FakeService;

// The pre-signed URLs the REST API hands out: single-part upload PUT, part PUT, object GET with
// ranges, manifest GET.
void addObjectRoutes(FakeService& service);

} // namespace fake_service
