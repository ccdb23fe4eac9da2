"""A web service that answers nonsense: every answer of hostile_answers.py, at every request that can get it.

Each case checks the whole of stdout and stderr, the exit status, every record of the log from the request on, the
requests that were sent, the repository, and that the memory stays small.
"""

import shutil

import pytest
from hostile_answers import (
    CODES, DETAILS_PARSER, ERROR_BODIES, FILE_NAME, HTTP_CODES, LIST_PARSER, NOT_ELEMENTS, FAILED_EXCHANGES, NOT_A_LIST,
    NOT_A_PACKAGE, NOT_JSON, RECORD, VALID, WRONG_PACKAGES, GOOD_LIST, GOOD_PACKAGE, GOOD_TABLE, TextBeginning, logged,
    package, text_of)
from hostile_ways import ADD, DELETE, DELETE_LOOK, DETAILS, LIST, NAMES, check_refused, run
from packages import make_single
from scripted_service import ScriptedService, answer
from world import INSTRUMENTED, REPOSITORY, run_qvrepo

@pytest.fixture(scope="session")
def made_package(tmp_path_factory):
    """Filled by the first test that needs it: signing takes a while."""
    return tmp_path_factory.mktemp("package")


@pytest.fixture
def package_file(tree, made_package):
    path = made_package / FILE_NAME
    return path if path.exists() else make_single(made_package, FILE_NAME)


def cases(ways, table):
    """Every row of the table at each of the ways, with an identifier that names both."""
    names = {id(way): name for name, way in NAMES.items()}
    return [pytest.param(way, *row[1:], id=f"{names[id(way)]}: {row[0]}") for way in ways for row in table]


def refuse_body(way, body, records, package_file):
    check_refused(way, answer(way.expected, body), 9103,
                  [*way.exchange_records(way.expected, logged(body)), *records,
                   (way.level, way.function, way.body_failed)], package_file)


def few(table, step):
    """Every `step`-th row, for ways that share their parser with another."""
    return table[::step]


# Bodies that are not what was asked for


@pytest.mark.parametrize("way, make", cases([LIST], NOT_JSON))
def test_a_list_that_is_not_json_is_an_unexpected_response(way, make, package_file):
    body = make(GOOD_LIST)
    refuse_body(way, body, [(16, LIST_PARSER, "Failed to parse package details from response received from server and "
                                              f"the response is: {logged(body)}.")], package_file)


@pytest.mark.parametrize("way, make", cases([DETAILS], NOT_JSON) + cases([DELETE_LOOK, ADD], few(NOT_JSON, 8)))
def test_a_package_that_is_not_json_is_an_unexpected_response(way, make, package_file):
    reason = TextBeginning("Failed to parse package details from response received from server. Error: ")
    refuse_body(way, make(GOOD_PACKAGE), [(16, "QvRepoPackage", reason)], package_file)


@pytest.mark.parametrize("way, document", cases([LIST], NOT_A_LIST))
def test_a_document_without_a_list_is_an_unexpected_response(way, document, package_file):
    refuse_body(way, text_of(document), [(16, LIST_PARSER, "No data in response.")], package_file)


@pytest.mark.parametrize("way, elements", cases([LIST], NOT_ELEMENTS))
def test_a_list_of_other_things_than_packages_is_an_unexpected_response(way, elements, package_file):
    refuse_body(way, text_of({"data": elements}), [(16, LIST_PARSER, "No package details in response.")], package_file)


@pytest.mark.parametrize("way, document", cases([DETAILS, DELETE_LOOK, ADD], NOT_A_PACKAGE))
def test_a_document_without_a_package_is_an_unexpected_response(way, document, package_file):
    refuse_body(way, text_of(document), [(16, "QvRepoPackage", "No data in response.")], package_file)


@pytest.mark.parametrize("way, record, reason", cases([LIST], WRONG_PACKAGES))
def test_a_list_with_a_wrong_package_in_it_is_an_unexpected_response(way, record, reason, package_file):
    refuse_body(way, text_of({"data": [package(), record, 7]}), [
        (16, DETAILS_PARSER, reason), RECORD,
        (16, LIST_PARSER, "Error reading package details in response. Error code: 9103.")], package_file)


@pytest.mark.parametrize("way, record, reason",
                         cases([DETAILS], WRONG_PACKAGES) + cases([DELETE_LOOK, ADD], few(WRONG_PACKAGES, 8)))
def test_a_wrong_package_is_an_unexpected_response(way, record, reason, package_file):
    refuse_body(way, text_of({"data": record}), [(16, DETAILS_PARSER, reason), RECORD], package_file)


# Error answers and other HTTP codes


def refuse_request(way, error_answer, package_file):
    status = way.status_of(error_answer.status)
    check_refused(way, answer(error_answer.http_code, error_answer.body), status, [
        *way.exchange_records(error_answer.http_code, logged(error_answer.body)), *error_answer.log,
        *way.request_records(error_answer.status)], package_file)


def error_answers(ways, table):
    return cases(ways, [(error_answer.sentence, error_answer) for error_answer in table])


@pytest.mark.parametrize("way, error_answer",
                         error_answers([LIST], CODES) + error_answers([DETAILS, DELETE_LOOK, DELETE, ADD], few(CODES, 9)))
def test_an_error_code_of_the_service_becomes_the_status(way, error_answer, package_file):
    refuse_request(way, error_answer, package_file)


@pytest.mark.parametrize("way, error_answer", error_answers([LIST], ERROR_BODIES) +
                         error_answers([DETAILS, DELETE_LOOK, DELETE, ADD], few(ERROR_BODIES, 8)))
def test_an_odd_error_body(way, error_answer, package_file):
    refuse_request(way, error_answer, package_file)


@pytest.mark.parametrize("way, error_answer",
                         [case for way in (LIST, DETAILS, DELETE_LOOK, DELETE, ADD)
                          for case in error_answers([way], few(HTTP_CODES, 1 if way is LIST else 6))
                          if case.values[1].http_code != way.expected])
def test_an_unexpected_http_code_is_an_unexpected_response(way, error_answer, package_file):
    refuse_request(way, error_answer, package_file)


@pytest.mark.parametrize("way, code", [
    pytest.param(way, code, id=f"{name}: error code {code}")
    for name, way in NAMES.items() if way.maps for code in (227, 8626)])
def test_the_codes_for_an_unknown_and_a_malformed_id_get_statuses_of_their_own(way, code, package_file):
    body = text_of({"errorCode": code, "errorMessage": "x"})
    check_refused(way, answer(404, body), {227: 7220, 8626: 7219}[code], [
        *way.exchange_records(404, logged(body)),
        (16, "parseJSONErrorResponse", f"Error code returned by server is : {code}."),
        (16, "parseJSONErrorResponse", "Error message returned by server: x."),
        *way.request_records(code)], package_file)


@pytest.mark.parametrize("code, location", [
    (301, "https://master.example.com:1556/quorvelle/deployment/packages"), (302, "http://master.example.com/"),
    (303, "file:///etc/passwd"), (307, "//elsewhere/"), (308, ""), (301, "/" * 5000), (308, "gopher://x/"),
    (302, "https://user:word@master.example.com:1556/")])
def test_a_redirect_is_not_followed(code, location, package_file):
    reply = answer(code, b"", [f"Location: {location}"])
    unread = "Failed to parse error response received from server. Error response is: ."
    check_refused(LIST, reply, 9103, [*LIST.exchange_records(code, ""), (16, "parseJSONErrorResponse", unread),
                                      *LIST.request_records(9103)], package_file)


# An error code whose low 32 bits are 0 counts as a success


def zero_records(way, code, http_code):
    body = text_of({"errorCode": code, "errorMessage": "x"})
    return body, [*way.exchange_records(http_code, logged(body)),
                  (16, "parseJSONErrorResponse", f"Error code returned by server is : {code}."),
                  (16, "parseJSONErrorResponse", "Error message returned by server: x.")]


@pytest.mark.parametrize("code", [0, 2**32, -2**32])
@pytest.mark.parametrize("way, parser", [
    (LIST, LIST_PARSER), (DETAILS, "QvRepoPackage"), (DELETE_LOOK, "QvRepoPackage"), (ADD, "QvRepoPackage")])
def test_an_error_code_of_0_counts_as_a_success_whose_body_is_not_a_package(way, parser, code, package_file):
    body, records = zero_records(way, code, 500)
    check_refused(way, answer(500, body), 9103, [
        *records, (16, parser, "No data in response."), (way.level, way.function, way.body_failed)], package_file)


@pytest.mark.parametrize("code", [0, 2**32])
def test_a_deletion_answered_with_error_code_0_is_a_success(code, package_file):
    body, records = zero_records(DELETE, code, 500)
    result = run(DELETE, answer(500, body), package_file)
    assert result.outcome == (DELETE.stdout + "Package ID 7 has been deleted from the repository.\n", "", 0)
    assert result.records[:4] == records
    assert list(REPOSITORY.iterdir()) == []


# Exchanges that fail before a whole answer


@pytest.mark.parametrize("way, reply, code",
                         cases([LIST], FAILED_EXCHANGES) + cases([DETAILS, DELETE_LOOK, DELETE, ADD], few(FAILED_EXCHANGES, 4)))
def test_an_answer_that_is_not_http_fails_with_the_clients_code(way, reply, code, package_file):
    check_refused(way, reply, code, [*way.no_exchange_records(code), *way.request_records(code)], package_file)


def test_however_the_clean_up_of_an_add_fails_the_status_stays(package_file, tree):
    shutil.rmtree(REPOSITORY)
    REPOSITORY.mkdir()
    (REPOSITORY / FILE_NAME).mkdir()
    for reply in [b"", b"zero\r\n", answer(200, b"{}"), answer(404, b"\xff"), answer(500, b"[" * 100000),
                  answer(500, b'{"errorCode": 7221, "errorMessage": "x"}'), answer(204, b"", length=7)]:
        with ScriptedService(answer(201, GOOD_PACKAGE), reply) as service:
            outcome = run_qvrepo("-add", package_file)
        assert outcome == (ADD.stdout, "Error: Failed to copy the specified file. Could not copy package to "
                                       "repository.\n", 7214 & 0xFF), reply[:80]
        assert [line.split()[0] for line, _, _ in service.requests] == ["POST", "DELETE"], reply[:80]


# Answers that look odd but are valid


@pytest.mark.parametrize("way, reply", cases([LIST], VALID))
def test_an_odd_but_valid_answer_gives_its_list(way, reply, package_file):
    result = run(way, reply, package_file)
    assert result.outcome == (GOOD_TABLE, "", 0)
    assert result.records[-1] == (
        4, "listPackagesCmd", "Successfully retrieved deployment package list from the repository.")
    assert INSTRUMENTED or 0 < result.peak < 30


@pytest.mark.parametrize("size, shown", [
    (-1, "16,777,216.00 TB"), (-2**63, "8,388,608.00 TB"), (2**63 - 1, "8,388,608.00 TB"), (0, "0.00 B")])
def test_a_size_out_of_range_is_shown_as_the_unsigned_number_that_it_is(size, shown, package_file):
    result = run(DETAILS, answer(200, text_of({"data": package(size=size)})), package_file)
    assert (result.outcome.stderr, result.outcome.status) == ("", 0)
    assert f"                Package Size: {shown}\n" in result.outcome.stdout
