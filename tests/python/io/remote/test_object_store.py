"""Files at s3://: inputs, and outputs that appear when they are complete."""

from __future__ import annotations

import re
import signal
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow.parquet as pq
import pytest

import fullwaveform as fw
from fullwaveform.cli.signals import raise_on_signals
from fullwaveform.io import remote_store
from fullwaveform.io.atomic import ANY_FILE, atomic_path
from fullwaveform.io.remote import location

from ...cluster.scenes import las_scan
from ...support.command_line import assert_error, run
from .stores import S3Bucket

MEBIBYTE = 1 << 20


@pytest.mark.parametrize("ending", ["las", "laz", "csv", "parquet", "h5"])
def test_command_writes_what_it_writes_locally(
    s3: S3Bucket, formats: dict[str, Path], tmp_path: Path, ending: str
) -> None:
    url = s3.store(formats["gedi"])
    for source, target in (
        (url, f"s3://scans/out/echoes.{ending}"),
        (formats["gedi"], tmp_path / f"echoes.{ending}"),
    ):
        result = run("extract", source, "-o", target, "--quiet")
        assert result.exit_code == 0, result.output
    ours = {f"out/{path.name}": path.read_bytes() for path in tmp_path.iterdir()}
    found = [key for key in s3.names() if key.startswith("out/")]
    stored = {key: s3.get(key) for key in found}
    assert stored == ours


def test_existing_object_is_replaced_only_by_its_kind_when_asked(
    s3: S3Bucket, formats: dict[str, Path]
) -> None:
    found = fw.extract(formats["gedi"])
    found.write("s3://scans/echoes.parquet")
    with pytest.raises(FileExistsError, match=r"s3://scans/echoes\.parquet already exists"):
        found.write("s3://scans/echoes.parquet")
    found.write("s3://scans/echoes.parquet", overwrite=True)
    other = b"of somebody else"
    s3.put("other.parquet", other)
    with pytest.raises(FileExistsError, match="is not a Parquet file of echoes"):
        found.write("s3://scans/other.parquet", overwrite=True)
    assert s3.get("other.parquet") == other


def test_input_is_not_replaced(s3: S3Bucket, formats: dict[str, Path]) -> None:
    url = s3.store(formats["las"])
    result = run("extract", url, "-o", url, "--overwrite")
    assert result.exit_code == 2
    assert "is the input file" in result.stderr
    assert sorted(s3.names()) == ["in/scan.las", "in/scan.wdp"]


@pytest.mark.parametrize("size", [1000, 13 * MEBIBYTE])
def test_object_that_appears_during_the_run_is_kept(
    s3: S3Bucket, monkeypatch: pytest.MonkeyPatch, size: int
) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    with (
        pytest.raises(FileExistsError, match="s3://scans/new already exists"),
        atomic_path("s3://scans/new", ANY_FILE) as temporary,
    ):
        temporary.write_bytes(bytes(size))
        s3.put("new", b"first")
    assert s3.get("new") == b"first"
    assert s3.unfinished_uploads() == 0
    assert not temporary.exists()


def test_large_output_is_one_object(s3: S3Bucket, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(remote_store, "_PIECE", 6 * MEBIBYTE)
    content = np.random.default_rng(1).bytes(13 * MEBIBYTE)
    with atomic_path("s3://scans/large", ANY_FILE) as temporary:
        temporary.write_bytes(content)
    assert s3.get("large") == content
    # Of three parts, as the entity tag says.
    assert s3.client.head_object(Bucket="scans", Key="large")["ETag"].endswith('-3"')


def test_signal_during_the_upload_leaves_nothing(
    s3: S3Bucket, monkeypatch: pytest.MonkeyPatch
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
    assert s3.names() == []
    assert s3.unfinished_uploads() == 0


def test_object_that_is_replaced_while_it_is_read(s3: S3Bucket) -> None:
    s3.put("f", bytes(MEBIBYTE))
    with location("s3://scans/f").open("rb") as stream:
        stream.read(10)
        s3.put("f", b"1" * MEBIBYTE)
        stream.seek(900_000)
        with pytest.raises(OSError, match=re.escape("s3://scans/f has been replaced")):
            stream.read(10)


def test_run_of_units_in_a_bucket(s3: S3Bucket, formats: dict[str, Path], tmp_path: Path) -> None:
    url, job = s3.store(formats["gedi"]), "s3://scans/job"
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
    s3.put("in/gedi.h5", b"another")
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
