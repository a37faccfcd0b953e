"""Files in an object store: inputs, and outputs that appear when they are complete."""

from __future__ import annotations

import re
import signal
import socket
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow.parquet as pq
import pytest

import fullwaveform as fw
from fullwaveform.cli.signals import raise_on_signals
from fullwaveform.io import remote_store
from fullwaveform.io.atomic import ANY_FILE, atomic_path
from fullwaveform.io.companions import with_companions
from fullwaveform.io.opening import open_waveforms
from fullwaveform.io.remote import location

from ...cluster.scenes import las_scan
from ...support.command_line import assert_error, run
from ...support.row_scenes import same

MEBIBYTE = 1 << 20


@pytest.fixture(scope="session")
def store_address() -> Iterator[str]:
    """An object store on a free port of this machine."""
    from moto.server import ThreadedMotoServer

    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    host, port = server.get_host_and_port()
    yield f"http://{host}:{port}"
    server.stop()


@pytest.fixture
def bucket(store_address: str, monkeypatch: pytest.MonkeyPatch) -> Iterator[Any]:
    """A client of the store with the empty bucket "scans"; the environment has the credentials."""
    import boto3
    import s3fs

    s3fs.S3FileSystem.clear_instance_cache()  # it keeps the credentials of former connections
    for name, value in {
        "AWS_ACCESS_KEY_ID": "key",
        "AWS_SECRET_ACCESS_KEY": "secret",
        "AWS_DEFAULT_REGION": "us-east-1",
        "AWS_ENDPOINT_URL": store_address,
        "AWS_MAX_ATTEMPTS": "2",
    }.items():
        monkeypatch.setenv(name, value)
    client = boto3.client("s3")
    client.create_bucket(Bucket="scans")
    yield client
    for name in keys(client):
        client.delete_object(Bucket="scans", Key=name)


def keys(client: Any) -> list[str]:
    return [one["Key"] for one in client.list_objects_v2(Bucket="scans").get("Contents", [])]


def unfinished_uploads(client: Any) -> list[str]:
    return [one["Key"] for one in client.list_multipart_uploads(Bucket="scans").get("Uploads", [])]


def store(client: Any, path: Path) -> str:
    """Stores a file and its companions; returns the URL."""
    for file in {one for one in with_companions(path) if one.is_file()}:
        client.put_object(Bucket="scans", Key=f"in/{file.name}", Body=file.read_bytes())
    return f"s3://scans/in/{path.name}"


@pytest.mark.parametrize("name", ["las", "laz", "compressed pulsewaves", "gedi"])
def test_blocks_are_those_of_the_local_file(
    bucket: Any, formats: dict[str, Path], name: str
) -> None:
    url = store(bucket, formats[name])
    with open_waveforms(formats[name]) as local, open_waveforms(url) as remote:
        ours, theirs = list(local.blocks()), list(remote.blocks())
    assert all(same(one, other) for one, other in zip(ours, theirs, strict=True))


@pytest.mark.parametrize("ending", ["las", "laz", "csv", "parquet", "h5"])
def test_command_writes_what_it_writes_locally(
    bucket: Any, formats: dict[str, Path], tmp_path: Path, ending: str
) -> None:
    url = store(bucket, formats["gedi"])
    for source, target in (
        (url, f"s3://scans/out/echoes.{ending}"),
        (formats["gedi"], tmp_path / f"echoes.{ending}"),
    ):
        result = run("extract", source, "-o", target, "--quiet")
        assert result.exit_code == 0, result.output
    ours = {f"out/{path.name}": path.read_bytes() for path in tmp_path.iterdir()}
    found = [key for key in keys(bucket) if key.startswith("out/")]
    stored = {key: bucket.get_object(Bucket="scans", Key=key)["Body"].read() for key in found}
    assert stored == ours


def test_existing_object_is_replaced_only_by_its_kind_when_asked(
    bucket: Any, formats: dict[str, Path]
) -> None:
    found = fw.extract(formats["gedi"])
    found.write("s3://scans/echoes.parquet")
    with pytest.raises(FileExistsError, match=r"s3://scans/echoes\.parquet already exists"):
        found.write("s3://scans/echoes.parquet")
    found.write("s3://scans/echoes.parquet", overwrite=True)
    other = b"of somebody else"
    bucket.put_object(Bucket="scans", Key="other.parquet", Body=other)
    with pytest.raises(FileExistsError, match="is not a Parquet file of echoes"):
        found.write("s3://scans/other.parquet", overwrite=True)
    assert bucket.get_object(Bucket="scans", Key="other.parquet")["Body"].read() == other


def test_input_is_not_replaced(bucket: Any, formats: dict[str, Path]) -> None:
    url = store(bucket, formats["las"])
    result = run("extract", url, "-o", url, "--overwrite")
    assert result.exit_code == 2
    assert "is the input file" in result.stderr
    assert sorted(keys(bucket)) == ["in/scan.las", "in/scan.wdp"]


@pytest.mark.parametrize("size", [1000, 13 * MEBIBYTE])
def test_object_that_appears_during_the_run_is_kept(
    bucket: Any, monkeypatch: pytest.MonkeyPatch, size: int
) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    with (
        pytest.raises(FileExistsError, match="s3://scans/new already exists"),
        atomic_path("s3://scans/new", ANY_FILE) as temporary,
    ):
        temporary.write_bytes(bytes(size))
        bucket.put_object(Bucket="scans", Key="new", Body=b"first")
    assert bucket.get_object(Bucket="scans", Key="new")["Body"].read() == b"first"
    assert unfinished_uploads(bucket) == []
    assert not temporary.exists()


def test_large_output_is_one_object(bucket: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    content = np.random.default_rng(1).bytes(13 * MEBIBYTE)
    with atomic_path("s3://scans/large", ANY_FILE) as temporary:
        temporary.write_bytes(content)
    assert bucket.get_object(Bucket="scans", Key="large")["Body"].read() == content
    # Of three parts, as the entity tag says.
    assert bucket.head_object(Bucket="scans", Key="large")["ETag"].endswith('-3"')


@pytest.mark.parametrize("error", [ValueError("invalid"), KeyboardInterrupt()])
def test_failed_run_stores_nothing(bucket: Any, error: BaseException) -> None:
    with (
        pytest.raises(type(error)),
        atomic_path("s3://scans/out", ANY_FILE) as temporary,
    ):
        temporary.write_bytes(b"half")
        raise error
    assert keys(bucket) == []
    assert not temporary.exists()


def test_signal_during_the_upload_leaves_nothing(
    bucket: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    open_file = remote_store._system(location("s3://scans/out"))[0].__class__.open  # type: ignore[arg-type]

    def interrupted(self: Any, *arguments: Any, **options: Any) -> Any:
        target = open_file(self, *arguments, **options)
        write = target.write

        def write_and_signal(part: bytes) -> Any:
            written = write(part)
            signal.raise_signal(signal.SIGTERM)
            return written

        target.write = write_and_signal
        return target

    monkeypatch.setattr("s3fs.S3FileSystem.open", interrupted)
    with (
        pytest.raises(KeyboardInterrupt),
        raise_on_signals(),
        atomic_path("s3://scans/out", ANY_FILE) as temporary,
    ):
        temporary.write_bytes(bytes(13 * MEBIBYTE))
    assert keys(bucket) == []
    assert unfinished_uploads(bucket) == []


@pytest.fixture
def faults(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, str]]:
    """What the next requests for objects meet: the method, and "503" or "cut"."""
    from moto.moto_server.threaded_moto_server import MotoRequestHandler

    pending: list[tuple[str, str]] = []
    answer, lock = MotoRequestHandler.run_wsgi, threading.Lock()

    def run_wsgi(self: Any) -> None:
        with lock:  # parts of an upload are stored at the same time
            is_object = self.path.startswith("/scans/")
            meets = is_object and bool(pending) and pending[0][0] == self.command
            fault = pending.pop(0)[1] if meets else ""
        if not fault:
            answer(self)
        elif fault == "503":
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(503)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    monkeypatch.setattr(MotoRequestHandler, "run_wsgi", run_wsgi)
    return pending


@pytest.mark.parametrize("fault", ["503", "cut"])
@pytest.mark.parametrize("size", [1000, 13 * MEBIBYTE])
def test_requests_that_fail_are_repeated(
    bucket: Any,
    faults: list[tuple[str, str]],
    monkeypatch: pytest.MonkeyPatch,
    size: int,
    fault: str,
) -> None:
    monkeypatch.setenv("AWS_MAX_ATTEMPTS", "4")
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    content = np.random.default_rng(1).bytes(size)
    with atomic_path("s3://scans/new", ANY_FILE) as temporary:
        temporary.write_bytes(content)
        faults += [("PUT", fault), ("PUT", fault)]
    assert faults == []
    assert bucket.get_object(Bucket="scans", Key="new")["Body"].read() == content
    faults += [("GET", fault), ("GET", fault)]
    assert location("s3://scans/new").read_bytes() == content
    assert faults == []


@pytest.mark.parametrize("size", [1000, 13 * MEBIBYTE])
def test_upload_that_keeps_failing_leaves_nothing(
    bucket: Any, faults: list[tuple[str, str]], monkeypatch: pytest.MonkeyPatch, size: int
) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    monkeypatch.setattr("s3fs.core.S3FileSystem.retries", 2)
    with (
        pytest.raises(OSError, match=r"cannot write s3://scans/new: "),
        atomic_path("s3://scans/new", ANY_FILE) as temporary,
    ):
        temporary.write_bytes(bytes(size))
        faults += [("PUT", "503")] * 1000
    faults.clear()
    assert keys(bucket) == []
    assert unfinished_uploads(bucket) == []


def test_missing_bucket_is_reported_before_the_work(bucket: Any, formats: dict[str, Path]) -> None:
    result = run("extract", formats["gedi"], "-o", "s3://nowhere/echoes.csv", "--quiet")
    assert_error(result, "cannot write s3://nowhere/echoes.csv", "does not exist")


def test_missing_object(bucket: Any) -> None:
    with pytest.raises(FileNotFoundError) as caught:
        open_waveforms("s3://scans/missing.las")
    assert caught.value.filename == "s3://scans/missing.las"


def test_object_that_is_replaced_while_it_is_read(bucket: Any) -> None:
    bucket.put_object(Bucket="scans", Key="f", Body=bytes(MEBIBYTE))
    with location("s3://scans/f").open("rb") as stream:
        stream.read(10)
        bucket.put_object(Bucket="scans", Key="f", Body=b"1" * MEBIBYTE)
        stream.seek(900_000)
        with pytest.raises(OSError, match=re.escape("s3://scans/f has been replaced")):
            stream.read(10)


def test_run_of_units_in_a_bucket(bucket: Any, formats: dict[str, Path], tmp_path: Path) -> None:
    url, job = store(bucket, formats["gedi"]), "s3://scans/job"
    for call in (
        ("plan", url, "-o", job, "--blocks-per-part", "1", "--block", "1", "--quiet"),
        ("run", job, "--units", "1"),
        ("run", job, "--units", "0-4"),
        ("join", job, "-o", tmp_path / "joined.parquet"),
        ("extract", formats["gedi"], "-o", tmp_path / "extracted.parquet", "--quiet"),
    ):
        result = run(*call)
        assert result.exit_code == 0, result.output
    joined, extracted = (pq.read_table(tmp_path / f"{n}.parquet") for n in ("joined", "extracted"))
    assert joined.to_pandas().equals(extracted.to_pandas())  # NaN equals NaN there
    bucket.put_object(Bucket="scans", Key="in/gedi.h5", Body=b"another")
    result = run("run", job, "--units", "0", "--again")
    assert result.exit_code == 1, result.output
    assert "s3://scans/in/gedi.h5 has changed" in result.stderr


def test_damaged_part_in_a_store_is_found_on_request(tmp_path: Path) -> None:
    scan, job = las_scan(tmp_path / "scan.las", shots=30), "memory://damaged"
    for call in (("plan", scan, "-o", job, "--threshold", "20"), ("run", job, "--unit", "0")):
        assert run(*call).exit_code == 0
    verified = run("join", job, "--verify-remote")
    assert verified.exit_code == 0
    assert "checked by size only" not in verified.stdout
    part = location(job) / "scan.part-00000.parquet"
    (tmp_path / "damaged").write_bytes(b"0123" + part.read_bytes()[4:])
    part.upload(tmp_path / "damaged", replace=True)  # type: ignore[attr-defined]
    assert "1 part checked by size only: --verify-remote" in run("join", job).stdout
    result = run("join", job, "--verify-remote")
    assert_error(result, "part scan.part-00000.parquet is damaged", "--units 0")


def test_statistics_of_a_run_in_a_store(tmp_path: Path) -> None:
    scan, job = las_scan(tmp_path / "scan.las"), "memory://statistics"
    options = ("--threshold", "3000", "--block", "45", "--quiet")
    for call in (
        ("plan", scan, "-o", job, *options),
        ("run", job, "--unit", "0"),
        ("join", job),
        ("extract", scan, "-o", tmp_path / "echoes.parquet", *options),
    ):
        result = run(*call)
        assert result.exit_code == 0, result.output
    expected = (tmp_path / "scan_Warning.txt").read_bytes()
    assert expected.count(b"NumberOfWaves: ") > 4
    assert (location(job) / "scan_Warning.txt").read_bytes() == expected


def test_job_has_no_credentials(tmp_path: Path) -> None:
    url = "https://someone:password@127.0.0.1:1/scan.las"
    result = run("plan", url, "-o", tmp_path / "job")
    assert result.exit_code != 0
    assert "password" not in result.output + result.stderr
    assert "has credentials" in result.stderr
