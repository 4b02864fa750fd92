#pragma once
// Settings chosen when the program is built. Each has a default here and can be
// replaced from the compiler command line (-DNAME=...).

// Host of the capture driver's download page, as shown to the user, and the
// page the Npcap prompt opens. Keep the two pointing at the same site.
#ifndef ZELVIN_NPCAP_DOWNLOAD_HOST
#define ZELVIN_NPCAP_DOWNLOAD_HOST "npcap.com"
#endif
#ifndef ZELVIN_NPCAP_DOWNLOAD_URL
#define ZELVIN_NPCAP_DOWNLOAD_URL "https://npcap.com/#download"
#endif
