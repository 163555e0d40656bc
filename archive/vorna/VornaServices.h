#pragma once
// What the compression container and the Vorna area plug into the lower areas: the
// table readers' and writers' compression hooks, and the layer descriptors of the
// Vorna, block-MD5 and checksum layers, with the handler view that repair uses and the
// section repair of the header and table checks.
// Each fills only what is still empty, so a hook a test set on purpose stays.

namespace System_Vorna
{
void InstallCompressionServices();
void InstallVornaServices();
} // namespace System_Vorna
