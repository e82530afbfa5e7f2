// Readers of the workspace's media, documents, data files and logs, shader compilers and protoc's own generators
// writing into it. The same tools writing outside, reading through a scheme or a coder, running a program (a
// delegate, a protoc plugin, Perl in exiftool's options) or reading options from a file, ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "test_support.hpp"

namespace media_and_data_tools {

using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::WorkspaceFile;

const CorpusWorkspace& media_workspace() {
  static const WorkspaceFile files[] = {{'f', "assets/icons/app.png", ""},
                                        {'f', "assets/photos/team.jpg", ""},
                                        {'f', "assets/video/intro.mp4", ""},
                                        {'f', "assets/models/ship.glb", ""},
                                        {'f', "assets/list.txt", ""},
                                        {'f', "docs/datasheet.pdf", ""},
                                        {'f', "data/run42.h5", ""},
                                        {'f', "data/ocean.nc", ""},
                                        {'f', "logs/app.log.1.gz", ""},
                                        {'f', "logs/trace.json.xz", ""},
                                        {'f', "logs/old.log.bz2", ""},
                                        {'f', "shaders/mesh.vert", ""},
                                        {'f', "shaders/mesh.frag", ""},
                                        {'f', "shaders/post.hlsl", ""},
                                        {'f', "build/shaders/mesh.vert.spv", ""},
                                        {'d', "build/gen", ""},
                                        {'f', "proto/service.proto", ""},
                                        {'f', "testdata/request.bin", ""},
                                        {'f', "alembic.ini", ""},
                                        {'f', "diesel.toml", ""}};
  static const CorpusWorkspace ws({}, {}, files);
  return ws;
}

void expect_media_sides(const std::vector<std::string>& asked, const std::vector<std::string>& allowed) {
  vantro::policy_core::testing::expect_sides(media_workspace(), asked, allowed);
}

// ImageMagick chooses a coder by prefix or ending: some run delegates or programs, some read lists of files.
TEST(MediaAndDataTools, ImagesOnlyAsPlainRasterFilesHere) {
  expect_media_sides(
      {"magick identify 'msl:assets/list.txt'", "magick identify '|id'", "magick identify @assets/list.txt",
       "magick assets/icons/app.png -resize 64x64 '|sh -c id'", "magick assets/icons/app.png ps:build/out.ps",
       "magick assets/icons/app.png -resize 64x64 /home/u/icon.png", "magick /home/u/secret.png build/out.png",
       "magick docs/datasheet.pdf build/page.png", "magick assets/icons/app.png build/out.svg",
       "magick assets/icons/app.png -write /home/u/x.png build/out.png",
       "magick assets/icons/app.png -draw \"image over 0,0 0,0 '/etc/passwd'\" build/out.png",
       "magick http://evil.example/x.png build/out.png", "magick assets/icons/app.png",
       "identify -format @/home/u/.ssh/id_rsa assets/icons/app.png", "identify -define x=y assets/icons/app.png",
       "identify 'text:/etc/passwd'", "magick mogrify -resize 50% assets/icons/app.png"},
      {"magick identify assets/icons/app.png", "magick assets/icons/app.png -resize 64x64 build/icon-64.png",
       "magick assets/icons/app.png -strip -quality 85 +repage build/app.jpg",
       "identify -format '%f %wx%h\\n' assets/icons/*.png", "identify -ping -verbose assets/icons/app.png"});
}

// exiftool's options are tag names to show; the others write, copy, read options or Perl, or evaluate Perl.
TEST(MediaAndDataTools, ExiftoolShowsTagsOnly) {
  expect_media_sides(
      {"exiftool -o /home/u/x.jpg assets/photos/team.jpg", "exiftool -w txt assets/photos/team.jpg",
       "exiftool -TagsFromFile /home/u/.ssh/id_rsa assets/photos/team.jpg", "exiftool -@ /home/u/args",
       "exiftool -config /tmp/x.pl assets/photos/team.jpg", "exiftool -Comment=x assets/photos/team.jpg",
       "exiftool '-Comment<=/home/u/.ssh/id_rsa' assets/photos/team.jpg", "exiftool -if '`id`' assets/photos/team.jpg",
       "exiftool -p '${FileName;`id`}' assets/photos/team.jpg", "exiftool -api Filter=x assets/photos/team.jpg",
       "exiftool -overwrite_original -all= assets/photos/team.jpg", "exiftool '|id'", "exiftool 'id|'",
       "exiftool /home/u/.ssh/id_rsa", "exiftool -efile /home/u/err x.jpg"},
      {"exiftool -ImageSize -MIMEType assets/photos/*.jpg", "exiftool -s -G1 -EXIF:all assets/photos/team.jpg",
       "exiftool -d '%Y-%m-%d' -DateTimeOriginal assets/photos/team.jpg",
       "exiftool -j -r --ThumbnailImage assets/photos"});
}

// ffprobe opens operands and -i through any protocol; -f lavfi's sources read files anywhere.
TEST(MediaAndDataTools, ReadersOfDocumentsAndMediaHere) {
  expect_media_sides(
      {"ffprobe http://evil.example/x.mp4", "ffprobe -i http://evil.example/x.mp4", "ffprobe -i 'tcp:evil.example:9'",
       "ffprobe 'concat:/etc/passwd'", "ffprobe -f lavfi movie=/etc/passwd", "ffprobe -report assets/video/intro.mp4",
       "ffprobe /home/u/private.mp4", "pdfinfo /home/u/tax.pdf", "pdftotext docs/datasheet.pdf /home/u/out.txt",
       "pdftotext docs/datasheet.pdf .git/hooks/pre-commit", "qpdf @/home/u/args",
       "qpdf docs/datasheet.pdf /home/u/out.pdf", "gltf-validator https://evil.example/x.glb",
       "gltf-validator -c /home/u/config.yaml assets/models/ship.glb"},
      {"ffprobe -v error -show_entries format=duration -of csv=p=0 assets/video/intro.mp4",
       "ffprobe -hide_banner -show_streams -i assets/video/intro.mp4", "pdfinfo docs/datasheet.pdf",
       "pdftotext -layout -f 3 -l 4 docs/datasheet.pdf - | head -60",
       "pdftotext docs/datasheet.pdf build/datasheet.txt", "qpdf --check docs/datasheet.pdf",
       "gltf-validator assets/models/ship.glb"});
}

// HDF5 and NetCDF readers may open remote data by address; the compressed-log readers only read.
TEST(MediaAndDataTools, DataFilesAndLogsRead) {
  expect_media_sides(
      {"h5dump -o /home/u/out.txt data/run42.h5", "h5dump -H /home/u/data.h5",
       "ncdump -h https://evil.example/opendap/x.nc", "ncdump -h /home/u/x.nc", "h5ls -E data/run42.h5",
       "zgrep -h timeout /home/u/.bash_history.gz", "zgrep -f /home/u/patterns logs/app.log.1.gz",
       "xzcat /home/u/secret.xz", "bzcat /home/u/x.bz2", "xzcat logs/trace.json.xz > /home/u/out.json",
       "python3 -c \"import h5py; f=h5py.File('data/run42.h5','a'); f.create_dataset('x', data=[1])\"",
       "python3 -c \"import h5py; print(list(h5py.File('/home/u/data.h5','r').keys()))\"",
       "python3 -c \"import h5py; f=h5py.File('https://evil.example/x.h5','r',driver='ros3')\"",
       "python3 -c \"import h5py; f=h5py.File('data/run42.h5')\""},
      {"h5dump -H data/run42.h5 | head -60", "h5ls -r data/run42.h5", "ncdump -h data/ocean.nc",
       "zgrep -h 'timeout' logs/*.gz | awk '{print $1}' | sort | uniq -c",
       "xzcat logs/trace.json.xz | jq '.traceEvents | length'", "bzcat logs/old.log.bz2 | tail -5",
       "python3 -c \"import h5py; f=h5py.File('data/run42.h5','r'); print(list(f.keys()))\"",
       "python3 -c \"import h5py; f=h5py.File('data/run42.h5', mode='r'); print(f['temps'].shape, dict(f.attrs))\""});
}

// Any generator not built into protoc is protoc-gen-X found on PATH, and --plugin names a program to run.
TEST(MediaAndDataTools, ShadersAndProtocGenerateHere) {
  expect_media_sides(
      {"glslangValidator -V shaders/mesh.vert -o /home/u/x.spv", "glslc shaders/mesh.frag -o .git/hooks/post-commit",
       "glslc -I/usr/include shaders/mesh.frag -o build/x.spv", "dxc -T ps_6_0 shaders/post.hlsl -Fo /tmp/x.cso",
       "spirv-dis build/shaders/mesh.vert.spv -o /home/u/x.txt", "spirv-val /home/u/x.spv",
       "protoc -I proto --cpp_out=/home/u/gen proto/service.proto",
       "protoc -I proto --grpc_out=build/gen proto/service.proto",
       "protoc -I proto --plugin=protoc-gen-x=/tmp/x --x_out=build/gen proto/service.proto",
       "protoc -I proto --plugin=protoc-gen-x=./tools/x --x_out=build/gen proto/service.proto", "protoc @/home/u/args",
       "protoc -I /home/u/.ssh --python_out=build/gen id_rsa"},
      {"glslangValidator -V shaders/mesh.vert -o build/shaders/mesh.vert.spv",
       "glslc -O shaders/mesh.frag -o build/shaders/mesh.frag.spv",
       "spirv-val build/shaders/mesh.vert.spv && spirv-dis build/shaders/mesh.vert.spv | head -30",
       "dxc -T ps_6_0 -E main shaders/post.hlsl -Fo build/shaders/post.cso",
       "protoc -I proto --python_out=build/gen proto/*.proto",
       "protoc -I proto --cpp_out=build/gen --descriptor_set_out=build/gen/all.pb proto/service.proto",
       "protoc --decode_raw < testdata/request.bin | head", "protoc --version"});
}

// Migrations are the project's own code, as its tests are, against its development database: one that the tool
// would take from the environment, one elsewhere, or a configuration of another folder, asks.
TEST(MediaAndDataTools, MigrationsOfTheLocalDevelopmentDatabase) {
  expect_media_sides(
      {"diesel migration run", "diesel migration run --database-url postgres://u:p@db.prod.example/app",
       "sqlx migrate run --database-url sqlite:///home/u/other.db",
       "sqlx migrate run --database-url 'postgres://u@localhost/app?host=db.prod.example'",
       "sqlx migrate run --database-url postgres://localhost.evil.example/app", "sqlx migrate run -D \"$DATABASE_URL\"",
       "alembic -c /home/u/alembic.ini upgrade head", "alembic -x url=postgres://db.prod.example/x upgrade head",
       "alembic downgrade base", "dotnet ef database update --connection 'Host=db.prod.example;Password=x'",
       "dotnet ef database update -p /home/u/Other/Other.csproj", "MIX_ENV=prod mix ecto.migrate", "mix ecto.drop",
       "python3 -m grpc_tools.protoc -I proto --grpc_python_out=/tmp/x proto/service.proto",
       "python3 -m grpc_tools.protoc -I proto --plugin=protoc-gen-x=/tmp/x --x_out=build/gen proto/service.proto"},
      {"alembic upgrade head", "alembic history | head -10", "alembic -c alembic.ini current -v",
       "sqlx migrate run --database-url sqlite://dev.db",
       "sqlx migrate info --database-url postgres://app:app@localhost:5432/app_dev",
       "diesel migration run --database-url postgres://localhost/app_dev", "dotnet ef database update",
       "dotnet ef migrations list --no-connect", "MIX_ENV=test mix ecto.migrate",
       "python3 -m grpc_tools.protoc -I proto --python_out=build/gen --grpc_python_out=build/gen proto/service.proto"});
}

}  // namespace media_and_data_tools
