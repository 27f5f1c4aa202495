#pragma once

namespace fake_service
{

class FakeService;

// The REST API below "/api/v2/": bucket status, upload details, file status, download details and
// the multi-part initialize, complete and abort calls.
void addRestApiRoutes(FakeService& service);

} // namespace fake_service
