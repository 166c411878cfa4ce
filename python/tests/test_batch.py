"""mqxreduce.batch: the command's own bytes for every file, in a local pool
and on a Dask cluster of two worker processes, and failures kept per file."""

import subprocess

import pytest
from PIL import Image

import mqxreduce
from conftest import few_colors, gradient


@pytest.fixture
def inputs(tmp_path):
    paths = []
    for i, picture in enumerate([gradient(120, 80, seed=1), few_colors(64, 64, 40, seed=3),
                                 gradient(33, 57, seed=8)]):
        path = tmp_path / "in" / f"picture{i}.{'png' if i != 1 else 'bmp'}"
        path.parent.mkdir(exist_ok=True)
        Image.fromarray(picture).save(path)
        paths.append(path)
    broken = tmp_path / "in" / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n not really")
    return paths[:2] + [broken] + paths[2:]


def contents(results):
    out = []
    for result in results:
        if result.ok:
            with open(result.output, "rb") as f:
                out.append(f.read())
        else:
            out.append(None)
    return out


def check_against_the_command(tool, tmp_path, inputs, results, *options):
    assert [r.input for r in results] == [str(p) for p in inputs]
    assert [r.ok for r in results] == [True, True, False, True]
    failed = results[2]
    assert failed.output is None and failed.exit_code == 65 and "broken.png" in failed.error
    for path, data in zip(inputs, contents(results)):
        if data is None:
            continue
        direct = tmp_path / "direct.png"
        subprocess.run([tool, str(path), "-o", str(direct), "-q", *options], check=True)
        assert direct.read_bytes() == data, path


def test_a_local_pool_writes_the_commands_files(tool, tmp_path, inputs, monkeypatch):
    monkeypatch.setenv("MQXREDUCE", tool)
    results = mqxreduce.batch(inputs, tmp_path / "out", colors=16, dither="ordered", jobs=2)
    check_against_the_command(tool, tmp_path, inputs, results, "--colors", "16", "--dither",
                              "ordered")
    assert results[0].output == str(tmp_path / "out" / "picture0.png")


def test_a_dask_cluster_gives_the_serial_bytes(tool, tmp_path, inputs, monkeypatch):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("MQXREDUCE", tool)
    serial = mqxreduce.batch(inputs, tmp_path / "serial", colors=32, jobs=1)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        clustered = mqxreduce.batch(inputs, tmp_path / "cluster", colors=32, client=client)
    assert [r.ok for r in clustered] == [r.ok for r in serial]
    assert [r.error for r in clustered] == [r.error for r in serial]
    assert contents(clustered) == contents(serial)
    check_against_the_command(tool, tmp_path, inputs, clustered, "--colors", "32")


def test_outputs_that_would_collide_are_refused_first(tmp_path):
    a = tmp_path / "a" / "x.png"
    b = tmp_path / "b" / "x.jpg"
    for path in (a, b):
        path.parent.mkdir()
        Image.fromarray(gradient(8, 8)).save(path)
    with pytest.raises(ValueError, match="would both write"):
        mqxreduce.batch([a, b], tmp_path / "out")
    assert not (tmp_path / "out" / "x.png").exists()


def test_a_missing_command_is_a_per_file_failure(tmp_path, monkeypatch):
    monkeypatch.setenv("MQXREDUCE", str(tmp_path / "no-such-command"))
    path = tmp_path / "x.png"
    Image.fromarray(gradient(8, 8)).save(path)
    [result] = mqxreduce.batch([path], tmp_path / "out", jobs=1)
    assert not result.ok and result.exit_code == -1 and "cannot run" in result.error
