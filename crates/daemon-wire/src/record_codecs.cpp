// The daemon's records' codecs, compiled here once for the daemon, its clients and their tests.
#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/records.hpp"

VANTRO_CODEC_DEFINE(vantro::daemon_wire::DaemonHealth);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::PairingClaimReq);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::PairingClaim);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::UploadCreateReq);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::UploadState);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::UploadedObject);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::OAuthRelayReq);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::OAuthRelayResult);
VANTRO_CODEC_DEFINE(vantro::daemon_wire::DeviceView);
