#!/usr/bin/python3
"""The contract sweep: every documented operation requested against one seeded server, and every
JSON answer judged against the served OpenAPI document.

    openapi_contract.py SEED

SEED is the JSON file the driving test writes once its server is seeded: the base address, the
credentials and ids it made, and the answers of the requests it sent itself (judged here too).

The table below is the sweep: requests in the order they are sent, each with the status it
must get. Before an operation's first request, its credential refusals are derived from that
request: without credential it must answer 401 when the operation documents 401, and a write
sent with a read-only token must answer 403 when the operation documents 403 (unless the
table marks the write as one the server admits at the read level).

It fails on an answer with another status than the table's; on a JSON body that does not
validate against the operation's schema for that status; on a JSON answer whose status the
operation does not document (401, 408 and 503 excepted: they must be error bodies); on a
documented JSON answer served as another type; on a documented response header missing or not
valid against its schema; on an operation no request reached, or that no
request succeeded on, unless the tables at the end name why. Answers that break the document
where the document is known to be wrong are listed in KNOWN and printed, not failed. It prints
the documented statuses no request brought about, and the counts.
"""
import base64
import hashlib
import http.client
import json
import os
import re
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from openapi_check import Contract, FRONT_STATUSES  # noqa: E402

NOID = "00000000-0000-4000-8000-000000000000"
WRITES = {"POST", "PUT", "PATCH", "DELETE"}


class R:
    """One request of the table. Texts may name variables as {name}; `save` takes members of a
    JSON answer into variables ({"var": "member.0.member"})."""

    def __init__(self, op, method, path, status, auth="admin", json=None, data=None,
                 ctype=None, query=None, headers=None, save=None, web=False, derive=True,
                 upgrade=False, file=None, read_ok=False, announce=None, save_header=None):
        self.op, self.method, self.path, self.status = op, method, path, status
        self.auth, self.json, self.data, self.ctype = auth, json, data, ctype
        self.query, self.headers, self.save = query, headers or {}, save or {}
        self.web, self.derive, self.upgrade, self.file = web, derive, upgrade, file
        # read_ok: a write the server admits at the read level (a ticket, a preview), so a
        # read-only token is no refusal; announce: a body length announced in the head and never
        # sent, for a refusal the server gives from the head alone.
        self.read_ok, self.announce = read_ok, announce
        self.save_header = save_header or {}


class Do:
    """A step of the table that sends nothing to the server under test (a visit at the fake
    provider, a change the API does not offer): runs its function on the sweep."""

    def __init__(self, function):
        self.function = function


M3U = b"#EXTM3U\nFirst/a.mp3\nmissing.mp3\n"
LRC = b"[00:00.00]la la\n[00:01.00]la\n"
# Announced, never sent: larger than any route's body limit.
HUGE = 256 * 1024 * 1024
SMART = {"match": "all", "conditions": [{"field": "title", "operator": "contains",
                                         "value": "o"}], "order": "asc", "sort": "title",
         "limit": 10}
SMART_YEAR = {"match": "any", "conditions": [{"field": "year", "operator": "greater_than",
                                              "value": 1990}], "order": "desc"}
BAD_SMART = {"match": "all", "conditions": [{"field": "year", "operator": "contains",
                                             "value": "x"}], "order": "asc"}
STATION = {"name": "Loop FM", "stream_url": "http://127.0.0.1:9/stream",
           "homepage_url": None, "image_url": None}
VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r5wW1gFWFOEjXk"
CHALLENGE = base64.urlsafe_b64encode(hashlib.sha256(VERIFIER.encode()).digest())
CHALLENGE = CHALLENGE.decode().rstrip("=")
NATIVE = "http://127.0.0.1:8123/callback"


def table():
    """The requests, in the order they are sent."""
    lib = "/api/v2/libraries/{library}"
    return [
        # Probes and the public sign-in surface.
        R("health", "GET", "/health", 200, auth=None),
        R("ready", "GET", "/ready", 200, auth=None),
        R("setup_status", "GET", "/api/v2/setup", 200, auth=None),
        R("setup", "POST", "/api/v2/setup", 403, auth=None,
          json={"username": "late", "password": "correct horse 9", "setup_token": "x"},
          headers={"origin": "http://elsewhere.invalid"}),
        R("setup", "POST", "/api/v2/setup", 409, auth=None,
          json={"username": "late", "password": "correct horse 9", "setup_token": "x"},
          headers={"origin": "{base}"}),
        R("sign_in_methods", "GET", "/api/v2/web/auth/methods", 200, auth=None),
        R("login", "POST", "/api/v2/auth/login", 200, auth=None,
          json={"username": "root", "password": "correct horse 1", "device_name": "sweep"},
          save={"session": "access_token", "refresh_token": "refresh_token",
                "device": "device_id"}),
        R("login", "POST", "/api/v2/auth/login", 401, auth=None,
          json={"username": "root", "password": "wrong horse 1", "device_name": "sweep"}),
        R("login", "POST", "/api/v2/auth/login", 422, auth=None,
          json={"username": "root", "password": "correct horse 1", "device_name": ""}),
        R("refresh", "POST", "/api/v2/auth/refresh", 200, auth=None,
          json={"refresh_token": "{refresh_token}"}, save={"session": "access_token"}),
        R("refresh", "POST", "/api/v2/auth/refresh", 401, auth=None,
          json={"refresh_token": "twr_" + "A" * 43}),
        R("logout", "POST", "/api/v2/auth/logout", 204, auth="session"),
        R("logout", "POST", "/api/v2/auth/logout", 401, auth=None),
        R("web_login", "POST", "/api/v2/web/auth/login", 200, auth=None, web=True,
          json={"username": "root", "password": "correct horse 1", "device_name": "web"},
          headers={"origin": "{base}"}),
        R("web_login", "POST", "/api/v2/web/auth/login", 403, auth=None,
          json={"username": "root", "password": "correct horse 1", "device_name": "web"},
          headers={"origin": "http://elsewhere.invalid"}),
        R("web_login", "POST", "/api/v2/web/auth/login", 401, auth=None,
          json={"username": "root", "password": "wrong horse 1", "device_name": "web"},
          headers={"origin": "{base}"}),
        R("web_login", "POST", "/api/v2/web/auth/login", 422, auth=None,
          json={"username": "root", "password": "correct horse 1", "device_name": ""},
          headers={"origin": "{base}"}),
        R("web_refresh", "POST", "/api/v2/web/auth/refresh", 200, auth=None, web=True,
          headers={"origin": "{base}", "x-tarnwick-csrf": "{csrf}"}),
        R("web_refresh", "POST", "/api/v2/web/auth/refresh", 403, auth=None, web=True,
          headers={"origin": "{base}"}),
        R("web_refresh", "POST", "/api/v2/web/auth/refresh", 401, auth=None,
          headers={"origin": "{base}", "x-tarnwick-csrf": "twcsrf_sweep",
                   "cookie": "tarnwick-refresh={bogus_refresh}; tarnwick-csrf=twcsrf_sweep"}),
        R("web_logout", "POST", "/api/v2/web/auth/logout", 403, auth=None, web=True,
          headers={"origin": "{base}"}),
        R("web_logout", "POST", "/api/v2/web/auth/logout", 204, auth=None, web=True,
          headers={"origin": "{base}", "x-tarnwick-csrf": "{csrf}"}),
        R("web_logout", "POST", "/api/v2/web/auth/logout", 401, auth=None,
          headers={"origin": "{base}", "x-tarnwick-csrf": "twcsrf_sweep",
                   "cookie": "tarnwick-csrf=twcsrf_sweep"}),

        # The account's own tokens; the read-only token serves every derived 403 below.
        R("create_own_api_token", "POST", "/api/v2/api-tokens", 201,
          json={"name": "read only", "scopes": ["read"]},
          save={"read": "secret", "read_token_id": "id"}, derive=False),
        R("create_own_api_token", "POST", "/api/v2/api-tokens", 201,
          json={"name": "spare"}, save={"spare_token_id": "id"}),
        R("create_own_api_token", "POST", "/api/v2/api-tokens", 422,
          json={"name": ""}),
        R("list_own_api_tokens", "GET", "/api/v2/api-tokens", 200),
        R("revoke_own_api_token", "DELETE", "/api/v2/api-tokens/{spare_token_id}", 204),
        R("revoke_own_api_token", "DELETE", "/api/v2/api-tokens/" + NOID, 404),

        # Administration of accounts.
        R("list_users", "GET", "/api/v2/admin/users", 200),
        R("list_users", "GET", "/api/v2/admin/users", 403, auth="user"),
        R("get_deletion", "GET",
          "/api/v2/admin/deletions/00000000-0000-4000-8000-000000000000", 403, auth="user"),
        R("create_user", "POST", "/api/v2/admin/users", 201,
          json={"username": "guest", "role": "user", "web_password": "correct horse 3"}),
        R("create_user", "POST", "/api/v2/admin/users", 409,
          json={"username": "guest", "role": "user", "web_password": "correct horse 3"}),
        R("create_user", "POST", "/api/v2/admin/users", 422,
          json={"username": "", "role": "user", "web_password": "correct horse 3"}),
        R("update_user", "PATCH", "/api/v2/admin/users/guest", 200, json={"disabled": False}),
        R("update_user", "PATCH", "/api/v2/admin/users/nobody", 404, json={"disabled": False}),
        R("update_user", "PATCH", "/api/v2/admin/users/guest", 422,
          json={"web_password": "short"}),
        R("list_api_tokens", "GET", "/api/v2/admin/users/guest/tokens", 200),
        R("list_api_tokens", "GET", "/api/v2/admin/users/nobody/tokens", 404),
        R("list_api_tokens", "GET", "/api/v2/admin/users/guest/tokens", 403, auth="user"),
        R("create_api_token", "POST", "/api/v2/admin/users/guest/tokens", 201,
          json={"name": "guest token"}, save={"guest_token_id": "id"}),
        R("create_api_token", "POST", "/api/v2/admin/users/nobody/tokens", 404,
          json={"name": "x"}),
        R("create_api_token", "POST", "/api/v2/admin/users/guest/tokens", 422,
          json={"name": ""}),
        R("revoke_api_token", "DELETE", "/api/v2/admin/users/guest/tokens/{guest_token_id}",
          204),
        R("revoke_api_token", "DELETE", "/api/v2/admin/users/guest/tokens/" + NOID, 404),
        R("set_subsonic_credential", "PUT", "/api/v2/admin/users/guest/subsonic-credential",
          200, json={"password": "subsonic pass 1"}),
        R("set_subsonic_credential", "PUT", "/api/v2/admin/users/nobody/subsonic-credential",
          404, json={"password": "subsonic pass 1"}),
        R("set_subsonic_credential", "PUT", "/api/v2/admin/users/guest/subsonic-credential",
          422, json={"password": ""}),
        R("revoke_subsonic_credential", "DELETE",
          "/api/v2/admin/users/guest/subsonic-credential", 204),
        R("revoke_subsonic_credential", "DELETE",
          "/api/v2/admin/users/nobody/subsonic-credential", 404),
        R("set_subsonic_credential", "PUT", "/api/v2/admin/users/root/subsonic-credential",
          200, json={"password": "subsonic pass 0"}),
        R("rotate_own_subsonic_credential", "PUT", "/api/v2/subsonic-credential", 200,
          json={"password": "subsonic pass 2"}),
        R("rotate_own_subsonic_credential", "PUT", "/api/v2/subsonic-credential", 422,
          json={"password": ""}),
        R("own_subsonic_credential", "GET", "/api/v2/subsonic-credential", 200),
        R("revoke_own_subsonic_credential", "DELETE", "/api/v2/subsonic-credential", 204),
        R("revoke_own_subsonic_credential", "DELETE", "/api/v2/subsonic-credential", 404),
        R("rotate_own_subsonic_credential", "PUT", "/api/v2/subsonic-credential", 404,
          json={"password": "subsonic pass 3"}),
        R("own_subsonic_credential", "GET", "/api/v2/subsonic-credential", 200),

        # Identity links at the provider, and the authorisation-code grant.
        R("issue_oidc_invitation", "POST", "/api/v2/admin/users/guest/oidc/invitation", 200),
        R("issue_oidc_invitation", "POST", "/api/v2/admin/users/nobody/oidc/invitation", 404),
        R("link_oidc_subject", "PUT", "/api/v2/admin/users/guest/oidc", 204,
          json={"subject": "guest-sub"}),
        R("link_oidc_subject", "PUT", "/api/v2/admin/users/listener/oidc", 409,
          json={"subject": "guest-sub"}),
        R("link_oidc_subject", "PUT", "/api/v2/admin/users/nobody/oidc", 404,
          json={"subject": "nobody-sub"}),
        R("link_oidc_subject", "PUT", "/api/v2/admin/users/guest/oidc", 422,
          json={"subject": ""}),
        R("unlink_oidc", "DELETE", "/api/v2/admin/users/guest/oidc", 204),
        R("unlink_oidc", "DELETE", "/api/v2/admin/users/guest/oidc", 404),
        R("own_oidc_link", "GET", "/api/v2/account/oidc", 200),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 200, auth=None,
          json={"purpose": "sign_in", "device_name": "sweep"}, headers={"origin": "{base}"},
          save={"flow": "flow", "binding": "binding", "oidc_state": "state",
                "redirect_to": "redirect_to"}),
        Do(visit_provider),
        R("oidc_complete", "POST", "/api/v2/web/auth/oidc/complete", 400, auth=None,
          json={"flow": "{flow}", "binding": "x" * 43, "state": "{oidc_state}",
                "code": "{code}"}, headers={"origin": "{base}"}),
        R("oidc_complete", "POST", "/api/v2/web/auth/oidc/complete", 200, auth=None,
          json={"flow": "{flow}", "binding": "{binding}", "state": "{oidc_state}",
                "code": "{code}"}, headers={"origin": "{base}"}),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 200,
          json={"purpose": "link", "device_name": "sweep"}, headers={"origin": "{base}"},
          save={"flow": "flow", "binding": "binding", "oidc_state": "state",
                "redirect_to": "redirect_to"}),
        Do(visit_provider),
        R("oidc_complete", "POST", "/api/v2/web/auth/oidc/complete", 409, auth=None,
          json={"flow": "{flow}", "binding": "{binding}", "state": "{oidc_state}",
                "code": "{code}"}, headers={"origin": "{base}"}),
        Do(provider_subject("root-at-the-provider")),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 200,
          json={"purpose": "link", "device_name": "sweep"}, headers={"origin": "{base}"},
          save={"flow": "flow", "binding": "binding", "oidc_state": "state",
                "redirect_to": "redirect_to"}),
        Do(visit_provider),
        R("oidc_complete", "POST", "/api/v2/web/auth/oidc/complete", 200, auth=None,
          json={"flow": "{flow}", "binding": "{binding}", "state": "{oidc_state}",
                "code": "{code}"}, headers={"origin": "{base}"}),
        R("own_oidc_link", "GET", "/api/v2/account/oidc", 200),
        R("unlink_own_oidc", "DELETE", "/api/v2/account/oidc", 204,
          json={"password": "correct horse 1"}),
        R("unlink_own_oidc", "DELETE", "/api/v2/account/oidc", 404,
          json={"password": "correct horse 1"}),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 401, auth=None,
          json={"purpose": "link", "device_name": "sweep"}, headers={"origin": "{base}"}),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 403, auth=None,
          json={"purpose": "sign_in", "device_name": "sweep"},
          headers={"origin": "http://elsewhere.invalid"}),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 409, auth=None,
          json={"purpose": "setup", "device_name": "sweep", "setup_token": "x"},
          headers={"origin": "{base}"}),
        R("oidc_complete", "POST", "/api/v2/web/auth/oidc/complete", 403, auth=None,
          json={"flow": "{flow}", "binding": "{binding}", "state": "{oidc_state}",
                "code": "x"}, headers={"origin": "http://elsewhere.invalid"}),
        R("oidc_start", "POST", "/api/v2/web/auth/oidc/start", 422, auth=None,
          json={"purpose": "sign_in", "device_name": ""}, headers={"origin": "{base}"}),
        R("oauth_authorize", "POST", "/api/v2/oauth/authorize", 200,
          json={"client_id": "sweep-app", "code_challenge": CHALLENGE,
                "code_challenge_method": "S256", "device_name": "sweep",
                "redirect_uri": NATIVE, "state": "s1"}, save={"authorized": "redirect_to"}),
        R("oauth_authorize", "POST", "/api/v2/oauth/authorize", 422,
          json={"client_id": "sweep-app", "code_challenge": "short",
                "device_name": "sweep", "redirect_uri": NATIVE}),
        Do(authorization_code),
        R("oauth_token", "POST", "/api/v2/oauth/token", 200, auth=None,
          json={"client_id": "sweep-app", "code": "{grant_code}", "code_verifier": VERIFIER,
                "redirect_uri": NATIVE}),
        R("oauth_token", "POST", "/api/v2/oauth/token", 401, auth=None,
          json={"client_id": "sweep-app", "code": "{grant_code}", "code_verifier": VERIFIER,
                "redirect_uri": NATIVE}),

        # Libraries.
        R("list_libraries", "GET", "/api/v2/libraries", 200),
        R("create_library", "POST", "/api/v2/libraries", 201,
          json={"name": "second", "path": "{second_root}", "visibility": "private"},
          save={"second_library": "library_id", "scan": "scan_id"}),
        R("create_library", "POST", "/api/v2/libraries", 422,
          json={"name": "", "path": "{second_root}", "visibility": "private"}),
        R("create_library", "POST", "/api/v2/libraries", 403, auth="user",
          json={"name": "third", "path": "{second_root}", "visibility": "private"}),
        R("update_library", "PATCH", "/api/v2/libraries/{second_library}", 200,
          json={"name": "second renamed"}),
        R("update_library", "PATCH", "/api/v2/libraries/{library}", 200,
          json={"accepts_uploads": True}),
        R("update_library", "PATCH", "/api/v2/libraries/" + NOID, 404, json={"name": "x"}),
        R("update_library", "PATCH", "/api/v2/libraries/{second_library}", 422,
          json={"name": ""}),
        R("update_library", "PATCH", "/api/v2/libraries/{second_library}", 409,
          json={"path": "{music_root}"}),
        R("library_settings", "GET", lib + "/settings", 200),
        R("library_settings", "GET", "/api/v2/libraries/" + NOID + "/settings", 404),
        R("library_settings", "GET", lib + "/settings", 403, auth="user"),
        R("start_scan", "POST", "/api/v2/libraries/{second_library}/scans", 202,
          query={"full": "true"}),
        R("start_scan", "POST", "/api/v2/libraries/" + NOID + "/scans", 404),
        R("scan_status", "GET", "/api/v2/scans/{scan}", 200),
        R("scan_status", "GET", "/api/v2/scans/" + NOID, 404),
        R("scan_events", "GET", "/api/v2/scans/{scan}/events", 200),
        R("scan_events", "GET", "/api/v2/scans/" + NOID + "/events", 404),
        R("list_scans", "GET", lib + "/scans", 200),
        R("list_scans", "GET", lib + "/scans", 422, query={"limit": 0}),
        R("list_scans", "GET", lib + "/scans", 404, auth="user"),
        R("list_scans", "GET", "/api/v2/libraries/" + NOID + "/scans", 404),
        R("list_library_members", "GET", lib + "/members", 200),
        R("list_library_members", "GET", "/api/v2/libraries/" + NOID + "/members", 404),
        R("set_library_member", "PUT", "/api/v2/libraries/{second_library}/members/{user_id}",
          204, json={"role": "listener"}),
        R("set_library_member", "PUT", "/api/v2/libraries/" + NOID + "/members/{user_id}",
          422, json={"role": "listener"}),
        R("set_library_member", "PUT", "/api/v2/libraries/{second_library}/members/{user_id}",
          422, json={"role": "owner"}),
        R("remove_library_member", "DELETE",
          "/api/v2/libraries/{second_library}/members/{user_id}", 204),
        R("remove_library_member", "DELETE",
          "/api/v2/libraries/{second_library}/members/{user_id}", 404),
        R("library_events", "GET", lib + "/events", 200, query={"after": 0, "limit": 10}),
        R("library_events", "GET", "/api/v2/libraries/" + NOID + "/events", 404,
          query={"after": 0, "limit": 10}),
        R("library_events", "GET", lib + "/events", 422, query={"after": 0, "limit": 0}),
        R("library_events_ack", "PUT", lib + "/events/ack", 204,
          json={"cursor": 1, "device_id": "{device}"}),
        R("library_events_ack", "PUT", lib + "/events/ack", 422,
          json={"cursor": -1, "device_id": "{device}"}),
        R("library_tree", "GET", lib + "/tree", 200,
          query={"path": "", "offset": 0, "limit": 50}),
        R("library_tree", "GET", "/api/v2/libraries/" + NOID + "/tree", 404,
          query={"path": "", "offset": 0, "limit": 50}),
        R("library_tree", "GET", lib + "/tree", 422,
          query={"path": "../up", "offset": 0, "limit": 50}),
        R("list_tracks", "GET", lib + "/tracks", 200, query={"q": "", "offset": 0,
                                                               "limit": 50}),
        R("list_tracks", "GET", "/api/v2/libraries/" + NOID + "/tracks", 404),
        R("list_tracks", "GET", lib + "/tracks", 422, query={"limit": 100000}),
        R("unavailable_tracks", "GET", lib + "/unavailable-tracks", 200,
          query={"offset": 0, "limit": 50}),
        R("unavailable_tracks", "GET", "/api/v2/libraries/" + NOID + "/unavailable-tracks",
          404, query={"offset": 0, "limit": 50}),
        R("unavailable_tracks", "GET", lib + "/unavailable-tracks", 422,
          query={"offset": 0, "limit": 0}),
        R("purge_unavailable_tracks", "POST", lib + "/unavailable-tracks/purge", 200,
          json={"all": True}),
        R("purge_unavailable_tracks", "POST",
          "/api/v2/libraries/" + NOID + "/unavailable-tracks/purge", 404, json={"all": True}),
        R("purge_unavailable_tracks", "POST", lib + "/unavailable-tracks/purge", 422,
          json={}),
        R("purged_tracks", "GET", lib + "/purged-tracks", 200, query={"offset": 0,
                                                                       "limit": 50}),
        R("purged_tracks", "GET", "/api/v2/libraries/" + NOID + "/purged-tracks", 404,
          query={"offset": 0, "limit": 50}),
        R("purged_tracks", "GET", lib + "/purged-tracks", 422, query={"offset": 0,
                                                                       "limit": 0}),
        R("restore_purged_tracks", "POST", lib + "/purged-tracks/restore", 200,
          json={"all": True}),
        R("restore_purged_tracks", "POST",
          "/api/v2/libraries/" + NOID + "/purged-tracks/restore", 404, json={"all": True}),
        R("restore_purged_tracks", "POST", lib + "/purged-tracks/restore", 422, json={}),

        # Library folders.
        R("create_folder", "POST", lib + "/folders", 201, json={"name": "Shelf"},
          save={"folder": "id"}),
        R("create_folder", "POST", lib + "/folders", 201,
          json={"name": "Inner", "parent_id": "{folder}"}, save={"inner": "id"}),
        R("create_folder", "POST", lib + "/folders", 409, json={"name": "Shelf"}),
        R("create_folder", "POST", "/api/v2/libraries/" + NOID + "/folders", 404,
          json={"name": "x"}),
        R("create_folder", "POST", lib + "/folders", 422, json={"name": ""}),
        R("list_folders", "GET", lib + "/folders", 200),
        R("list_folders", "GET", "/api/v2/libraries/" + NOID + "/folders", 404),
        R("place_tracks", "PUT", lib + "/placements", 200,
          json={"folder_id": "{folder}", "track_ids": ["{t0}"]}),
        R("place_tracks", "PUT", "/api/v2/libraries/" + NOID + "/placements", 404,
          json={"folder_id": None, "track_ids": ["{t0}"]}),
        R("place_tracks", "PUT", lib + "/placements", 404,
          json={"folder_id": None, "track_ids": [NOID]}),
        R("place_tracks", "PUT", lib + "/placements", 422,
          json={"folder_id": None, "track_ids": [NOID] * 501}),
        R("place_tracks", "PUT", lib + "/placements", 413, announce=HUGE,
          ctype="application/json"),
        R("folder_tracks", "GET", lib + "/folders/{folder}/tracks", 200),
        R("folder_tracks", "GET", lib + "/folders/unfiled/tracks", 200),
        R("folder_tracks", "GET", lib + "/folders/" + NOID + "/tracks", 404),
        R("folder_tracks", "GET", lib + "/folders/{folder}/tracks", 422,
          query={"limit": 100000}),
        R("update_folder", "PATCH", "/api/v2/folders/{inner}", 200, json={"name": "Renamed"}),
        R("update_folder", "PATCH", "/api/v2/folders/" + NOID, 404, json={"name": "x"}),
        R("update_folder", "PATCH", "/api/v2/folders/{folder}", 422,
          json={"parent_id": "{inner}"}),
        R("create_folder", "POST", lib + "/folders", 201, json={"name": "Spare"},
          save={"spare": "id"}),
        R("update_folder", "PATCH", "/api/v2/folders/{spare}", 409, json={"name": "Shelf"}),
        R("delete_folder", "DELETE", "/api/v2/folders/{inner}", 200),
        R("delete_folder", "DELETE", "/api/v2/folders/{inner}", 404),

        # Browsing the catalogue.
        R("list_albums", "GET", "/api/v2/albums", 200),
        R("list_albums", "GET", "/api/v2/albums", 422, query={"limit": 501}),
        R("get_album", "GET", "/api/v2/albums/{album}", 200, save={"artwork": "artwork_hash"}),
        R("get_album", "GET", "/api/v2/albums/" + NOID, 404),
        R("list_artists", "GET", "/api/v2/artists", 200),
        R("list_artists", "GET", "/api/v2/artists", 422, query={"limit": 501}),
        R("get_artist", "GET", "/api/v2/artists/{artist}", 200),
        R("get_artist", "GET", "/api/v2/artists/" + NOID, 404),
        R("list_artist_albums", "GET", "/api/v2/artists/{artist}/albums", 200),
        R("list_artist_albums", "GET", "/api/v2/artists/" + NOID + "/albums", 404),
        R("list_artist_top_songs", "GET", "/api/v2/artists/{artist}/top-songs", 200),
        R("list_artist_top_songs", "GET", "/api/v2/artists/" + NOID + "/top-songs", 404),
        R("list_artist_top_songs", "GET", "/api/v2/artists/{artist}/top-songs", 422,
          query={"limit": 100000}),
        R("list_songs", "GET", "/api/v2/songs", 200),
        R("list_songs", "GET", "/api/v2/songs", 200, query={"sort": "byYear"}),
        R("list_songs", "GET", "/api/v2/songs", 422, query={"limit": 501}),
        R("list_random_songs", "GET", "/api/v2/songs/random", 200, query={"limit": 3}),
        R("list_random_songs", "GET", "/api/v2/songs/random", 422, query={"limit": 501}),
        R("list_songs_by_genre", "GET", "/api/v2/songs/by-genre", 200,
          query={"genre": "Jazz"}),
        R("list_songs_by_genre", "GET", "/api/v2/songs/by-genre", 400),
        R("list_songs_by_genre", "GET", "/api/v2/songs/by-genre", 422,
          query={"genre": "Jazz", "limit": 501}),
        R("list_genres", "GET", "/api/v2/genres", 200),
        R("search_catalog", "GET", "/api/v2/search", 200, query={"q": "song"}),
        R("search_catalog", "GET", "/api/v2/search", 422, query={"q": "", "offset": -1}),
        R("search_catalog", "GET", "/api/v2/search", 400),
        R("get_track", "GET", "/api/v2/tracks/{t0}", 200),
        R("get_track", "GET", "/api/v2/tracks/" + NOID, 404),
        R("update_track", "PATCH", "/api/v2/tracks/{t1}", 200,
          json={"title": "Corrected", "year": 1999}),
        R("update_track", "PATCH", "/api/v2/tracks/" + NOID, 404, json={"title": "x"}),
        R("update_track", "PATCH", "/api/v2/tracks/{t1}", 422, json={"year": -5}),
        R("get_track_overrides", "GET", "/api/v2/tracks/{t1}/overrides", 200),
        R("get_track_overrides", "GET", "/api/v2/tracks/" + NOID + "/overrides", 404),

        # Lyrics.
        R("put_track_lyrics", "PUT", "/api/v2/tracks/{t0}/lyrics/lrc", 200, data=LRC,
          ctype="application/octet-stream"),
        R("put_track_lyrics", "PUT", "/api/v2/tracks/" + NOID + "/lyrics/lrc", 404,
          data=LRC, ctype="application/octet-stream"),
        R("put_track_lyrics", "PUT", "/api/v2/tracks/{t0}/lyrics/lrc", 422, data=b"",
          ctype="application/octet-stream"),
        R("put_track_lyrics", "PUT", "/api/v2/tracks/{t0}/lyrics/lrc", 413, announce=HUGE,
          ctype="application/octet-stream"),
        R("get_track_lyrics", "GET", "/api/v2/tracks/{t0}/lyrics", 200),
        R("get_track_lyrics", "GET", "/api/v2/tracks/" + NOID + "/lyrics", 404),
        R("get_track_lyrics_file", "GET", "/api/v2/tracks/{t0}/lyrics/file", 200),
        R("get_track_lyrics_file", "GET", "/api/v2/tracks/{t2}/lyrics/file", 404),
        R("delete_track_lyrics", "DELETE", "/api/v2/tracks/{t0}/lyrics/lrc", 204),
        R("delete_track_lyrics", "DELETE", "/api/v2/tracks/{t0}/lyrics/lrc", 404),

        # Artist images and enrichment.
        R("put_artist_image", "PUT", "/api/v2/artists/{artist}/image/portrait", 200,
          data=b"\xff\xd8\xff", ctype="application/octet-stream"),
        R("put_artist_image", "PUT", "/api/v2/artists/{artist}/image/portrait", 422,
          data=b"RIFF\x24\x00\x00\x00WAVEfmt ", ctype="application/octet-stream"),
        R("put_artist_image", "PUT", "/api/v2/artists/" + NOID + "/image/portrait", 404,
          data=b"\xff\xd8\xff", ctype="application/octet-stream"),
        R("put_artist_image", "PUT", "/api/v2/artists/{artist}/image/portrait", 413,
          announce=10 * 1024 * 1024 + 1, ctype="application/octet-stream"),
        R("delete_artist_image", "DELETE", "/api/v2/artists/{artist}/image/portrait", 204),
        R("delete_artist_image", "DELETE", "/api/v2/artists/{artist}/image/portrait", 404),
        R("list_artist_image_candidates", "GET", "/api/v2/artists/{artist}/image/candidates",
          200, query={"q": "Artist"}),
        R("list_artist_image_candidates", "GET",
          "/api/v2/artists/" + NOID + "/image/candidates", 404, query={"q": "x"}),
        R("list_artist_image_candidates", "GET", "/api/v2/artists/{artist}/image/candidates",
          422, query={"q": ""}),
        R("put_artist_deezer_portrait", "PUT",
          "/api/v2/artists/{artist}/image/portrait/deezer", 200, json={"deezer_id": 27}),
        R("put_artist_deezer_portrait", "PUT",
          "/api/v2/artists/" + NOID + "/image/portrait/deezer", 404, json={"deezer_id": 27}),
        R("put_artist_deezer_portrait", "PUT",
          "/api/v2/artists/{artist}/image/portrait/deezer", 422, json={"deezer_id": 999}),

        # Media: tickets, streams, artwork, canvas and clips.
        R("create_stream_ticket", "POST", "/api/v2/tracks/{t0}/stream-ticket", 200,
          save={"stream_url": "url"}, read_ok=True),
        R("create_stream_ticket", "POST", "/api/v2/tracks/" + NOID + "/stream-ticket", 404),
        R("stream_with_ticket", "GET", "{stream_url}", 200, auth=None),
        R("stream_with_ticket", "GET", "{stream_url}", 206, auth=None,
          headers={"range": "bytes=0-9"}),
        R("stream_with_ticket", "GET", "{stream_url}", 416, auth=None,
          headers={"range": "bytes=99999999-"}),
        R("stream_with_ticket", "GET", "/api/v2/stream/" + "A" * 43, 404, auth=None),
        R("stream_with_ticket", "GET", "{stream_url}", 422, auth=None,
          query={"format": "mp3", "bitrate": 99999}),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 200),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 206,
          headers={"range": "bytes=0-9"}),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 200,
          query={"format": "opus", "bitrate": 64}),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 206,
          query={"format": "opus", "bitrate": 64}, headers={"range": "bytes=1000-"}),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 416,
          query={"format": "mp3"}, headers={"range": "bytes=99999999-"}),
        R("stream_track", "GET", "/api/v2/tracks/" + NOID + "/stream", 404),
        R("stream_track", "GET", "/api/v2/tracks/{t0}/stream", 416,
          headers={"range": "bytes=99999999-"}),
        R("artwork", "GET", "/api/v2/artwork/{artwork}", 200),
        R("artwork", "GET", "/api/v2/artwork/{artwork}", 200, query={"size": "64"}),
        R("artwork", "GET", "/api/v2/artwork/{artwork}", 400, query={"size": "big"}),
        R("artwork", "GET", "/api/v2/artwork/" + "0" * 64, 404),
        R("put_canvas", "PUT", "/api/v2/tracks/{t0}/canvas", 409, file="{canvas_file}",
          ctype="application/octet-stream"),
        Do(sql("UPDATE library SET accepts_canvas = 1")),
        R("put_canvas", "PUT", "/api/v2/tracks/{t0}/canvas", 200, file="{canvas_file}",
          ctype="application/octet-stream", save={"canvas_hash": "hash"}),
        R("put_canvas", "PUT", "/api/v2/tracks/" + NOID + "/canvas", 404, data=b"x",
          ctype="application/octet-stream"),
        R("put_canvas", "PUT", "/api/v2/tracks/{t0}/canvas", 422, data=b"not a video",
          ctype="application/octet-stream"),
        R("put_canvas", "PUT", "/api/v2/tracks/{t0}/canvas", 413, announce=HUGE,
          ctype="application/octet-stream"),
        R("canvas_for_track", "GET", "/api/v2/tracks/{t0}/canvas", 200,
          save_header={"canvas_etag": "etag"}),
        R("canvas_for_track", "GET", "/api/v2/tracks/{t0}/canvas", 206,
          headers={"range": "bytes=0-9"}),
        R("canvas_for_track", "GET", "/api/v2/tracks/{t0}/canvas", 416,
          headers={"range": "bytes=99999999-"}),
        R("canvas_for_track", "GET", "/api/v2/tracks/{t0}/canvas", 304,
          headers={"if-none-match": "{canvas_etag}"}),
        R("canvas_for_track", "GET", "/api/v2/tracks/{t2}/canvas", 404),
        R("canvas_by_hash", "GET", "/api/v2/canvas/{canvas_hash}", 200),
        R("canvas_by_hash", "GET", "/api/v2/canvas/{canvas_hash}", 206,
          headers={"range": "bytes=0-9"}),
        R("canvas_by_hash", "GET", "/api/v2/canvas/{canvas_hash}", 416,
          headers={"range": "bytes=99999999-"}),
        R("canvas_by_hash", "GET", "/api/v2/canvas/{canvas_hash}", 304,
          headers={"if-none-match": "{canvas_etag}"}),
        R("canvas_by_hash", "GET", "/api/v2/canvas/" + "0" * 64, 404),
        R("create_canvas_ticket", "POST", "/api/v2/tracks/{t0}/canvas-ticket", 200,
          save={"canvas_url": "url"}, read_ok=True),
        R("create_canvas_ticket", "POST", "/api/v2/tracks/{t2}/canvas-ticket", 404),
        R("canvas_with_ticket", "GET", "{canvas_url}", 200, auth=None),
        R("canvas_with_ticket", "GET", "{canvas_url}", 206, auth=None,
          headers={"range": "bytes=0-9"}),
        R("canvas_with_ticket", "GET", "{canvas_url}", 416, auth=None,
          headers={"range": "bytes=99999999-"}),
        R("canvas_with_ticket", "GET", "{canvas_url}", 304, auth=None,
          headers={"if-none-match": "{canvas_etag}"}),
        R("canvas_with_ticket", "GET", "/api/v2/canvas-stream/" + "A" * 43, 404, auth=None),
        R("delete_canvas", "DELETE", "/api/v2/tracks/{t0}/canvas", 204),
        R("delete_canvas", "DELETE", "/api/v2/tracks/{t0}/canvas", 404),
        R("create_clip_ticket", "POST", "/api/v2/tracks/{t3}/clip-ticket", 200,
          save={"clip_url": "url"}, read_ok=True),
        R("create_clip_ticket", "POST", "/api/v2/tracks/{t2}/clip-ticket", 404),
        R("clip_with_ticket", "GET", "{clip_url}", 200, auth=None),
        R("clip_with_ticket", "GET", "{clip_url}", 206, auth=None, headers={"range": "bytes=0-9"}),
        R("clip_with_ticket", "GET", "{clip_url}", 416, auth=None,
          headers={"range": "bytes=99999999-"}),
        R("clip_with_ticket", "GET", "/api/v2/clip-stream/" + "A" * 43, 404, auth=None),
        R("clip_for_track", "GET", "/api/v2/tracks/{t3}/clip", 200),
        R("clip_for_track", "GET", "/api/v2/tracks/{t3}/clip", 206, headers={"range": "bytes=0-9"}),
        R("clip_for_track", "GET", "/api/v2/tracks/{t3}/clip", 416,
          headers={"range": "bytes=99999999-"}),
        R("clip_for_track", "GET", "/api/v2/tracks/{t2}/clip", 404),
        R("transcode_status", "GET", "/api/v2/transcode/status", 200),

        # Quality.
        R("quality_summary", "GET", lib + "/quality", 200),
        R("quality_summary", "GET", "/api/v2/libraries/" + NOID + "/quality", 404),
        R("quality_tracks", "GET", lib + "/quality/tracks", 200),
        R("quality_tracks", "GET", "/api/v2/libraries/" + NOID + "/quality/tracks", 404),
        R("quality_tracks", "GET", lib + "/quality/tracks", 422, query={"limit": 100000}),
        R("track_quality", "GET", "/api/v2/tracks/{t0}/quality", 200),
        R("track_quality", "GET", "/api/v2/tracks/" + NOID + "/quality", 404),
        R("request_quality_analysis", "POST", lib + "/quality/analysis", 202),
        R("request_quality_analysis", "POST",
          "/api/v2/libraries/" + NOID + "/quality/analysis", 404),
        R("track_spectrogram", "GET", "/api/v2/tracks/" + NOID + "/spectrogram", 404),

        # Attention and credit decisions.
        R("attention_summary", "GET", lib + "/attention", 200),
        R("attention_summary", "GET", "/api/v2/libraries/" + NOID + "/attention", 404),
        R("attention_tracks", "GET", lib + "/attention/tracks", 200,
          query={"category": "missing_year"}),
        R("attention_tracks", "GET", "/api/v2/libraries/" + NOID + "/attention/tracks", 404,
          query={"category": "missing_year"}),
        R("attention_tracks", "GET", lib + "/attention/tracks", 422,
          query={"category": "missing_year", "limit": 100000}),
        R("attention_credits", "GET", lib + "/attention/credits", 200,
          save={"joined": "0.artist_id"}),
        R("attention_credits", "GET", "/api/v2/libraries/" + NOID + "/attention/credits", 404),
        R("create_credit_decision", "POST", lib + "/credit-decisions", 201,
          json={"artist_id": "{joined}", "decision": "keep"}, save={"decision": "id"}),
        R("create_credit_decision", "POST", lib + "/credit-decisions", 409,
          json={"artist_id": "{joined}", "decision": "keep"}),
        R("create_credit_decision", "POST", lib + "/credit-decisions", 404,
          json={"artist_id": NOID, "decision": "keep"}),
        R("create_credit_decision", "POST", lib + "/credit-decisions", 422,
          json={"artist_id": "{artist}", "decision": "split"}),
        R("list_credit_decisions", "GET", lib + "/credit-decisions", 200),
        R("list_credit_decisions", "GET", "/api/v2/libraries/" + NOID + "/credit-decisions",
          404),
        R("delete_credit_decision", "DELETE", lib + "/credit-decisions/{decision}", 204),
        R("delete_credit_decision", "DELETE", lib + "/credit-decisions/{decision}", 404),

        # Uploads.
        R("negotiate_uploads", "POST", lib + "/uploads", 200,
          json={"offers": [{"full_hash": "{upload_hash}", "size_bytes": "{upload_size}",
                            "extension": "mp3"}]},
          save={"upload": "verdicts.0.session.session_id"}),
        R("negotiate_uploads", "POST", "/api/v2/libraries/" + NOID + "/uploads", 404,
          json={"offers": [{"full_hash": "{upload_hash}", "size_bytes": "{upload_size}",
                            "extension": "mp3"}]}),
        R("negotiate_uploads", "POST", lib + "/uploads", 422,
          json={"offers": [{"full_hash": "xyz", "size_bytes": 1, "extension": "mp3"}]}),
        R("upload_session", "GET", "/api/v2/uploads/{upload}", 200),
        R("upload_session", "GET", "/api/v2/uploads/" + NOID, 404),
        R("commit_upload", "POST", "/api/v2/uploads/{upload}/commit", 422),
        R("upload_chunk", "PUT", "/api/v2/uploads/{upload}/chunks/0", 200,
          file="{upload_file}", ctype="application/octet-stream"),
        R("upload_chunk", "PUT", "/api/v2/uploads/" + NOID + "/chunks/0", 404, data=b"x",
          ctype="application/octet-stream"),
        R("upload_chunk", "PUT", "/api/v2/uploads/{upload}/chunks/9", 409, data=b"x",
          ctype="application/octet-stream"),
        R("upload_chunk", "PUT", "/api/v2/uploads/{upload}/chunks/-1", 422, data=b"x",
          ctype="application/octet-stream"),
        R("commit_upload", "POST", "/api/v2/uploads/{upload}/commit", 201),
        R("commit_upload", "POST", "/api/v2/uploads/" + NOID + "/commit", 404),

        # Playlists.
        R("create_playlist", "POST", "/api/v2/playlists", 201,
          json={"name": "Mix tape", "track_ids": ["{t0}", "{t1}", "{t2}"]},
          headers={"x-tarnwick-operation-id": "{replayed}"}, save={"playlist": "id"}),
        R("create_playlist", "POST", "/api/v2/playlists", 404,
          json={"name": "Ghost", "track_ids": [NOID]}),
        R("create_playlist", "POST", "/api/v2/playlists", 422, json={"name": ""}),
        R("create_playlist", "POST", "/api/v2/playlists", 409,
          json={"name": "Other"}, headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_playlists", "GET", "/api/v2/playlists", 200, query={"include_public": "true"}),
        R("get_playlist", "GET", "/api/v2/playlists/{playlist}", 200),
        R("get_playlist", "GET", "/api/v2/playlists/" + NOID, 404),
        R("update_playlist", "PATCH", "/api/v2/playlists/{playlist}", 200,
          json={"comment": "for the road", "public": True, "add": ["{t3}"]}),
        R("update_playlist", "PATCH", "/api/v2/playlists/" + NOID, 404, json={"name": "x"}),
        R("update_playlist", "PATCH", "/api/v2/playlists/{playlist}", 422, json={"name": ""}),
        R("update_playlist", "PATCH", "/api/v2/playlists/{playlist}", 409, json={"name": "y"},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("move_playlist_entry", "POST", "/api/v2/playlists/{playlist}/move", 200,
          json={"from": 0, "to": 1}),
        R("move_playlist_entry", "POST", "/api/v2/playlists/" + NOID + "/move", 404,
          json={"from": 0, "to": 1}),
        R("move_playlist_entry", "POST", "/api/v2/playlists/{playlist}/move", 422,
          json={"from": 0, "to": 99}),
        R("move_playlist_entry", "POST", "/api/v2/playlists/{playlist}/move", 409,
          json={"from": 0, "to": 1, "track_id": NOID}),
        R("remove_playlist_entry", "POST", "/api/v2/playlists/{playlist}/remove", 200,
          json={"position": 3}),
        R("remove_playlist_entry", "POST", "/api/v2/playlists/" + NOID + "/remove", 404,
          json={"position": 0}),
        R("remove_playlist_entry", "POST", "/api/v2/playlists/{playlist}/remove", 422,
          json={"position": 99}),
        R("remove_playlist_entry", "POST", "/api/v2/playlists/{playlist}/remove", 409,
          json={"position": 0, "track_id": NOID}),
        R("export_playlist", "GET", "/api/v2/playlists/{playlist}/export", 200),
        R("export_playlist", "GET", "/api/v2/playlists/" + NOID + "/export", 404),
        R("import_playlist", "POST", "/api/v2/playlists/import", 200, data=M3U,
          ctype="audio/x-mpegurl",
          query={"name": "Dry", "library_id": "{library}", "dry_run": "true"}),
        R("import_playlist", "POST", "/api/v2/playlists/import", 201, data=M3U,
          ctype="audio/x-mpegurl",
          query={"name": "Imported", "library_id": "{library}", "dry_run": "false"},
          save={"imported": "playlist.id"}),
        R("import_playlist", "POST", "/api/v2/playlists/import", 413, announce=HUGE,
          ctype="audio/x-mpegurl",
          query={"name": "Huge", "library_id": "{library}", "dry_run": "false"}),
        R("import_playlist", "POST", "/api/v2/playlists/import", 422, data=M3U,
          ctype="audio/x-mpegurl",
          query={"name": "", "library_id": "{library}", "dry_run": "false"}),
        R("delete_playlist", "DELETE", "/api/v2/playlists/{imported}", 204),
        R("delete_playlist", "DELETE", "/api/v2/playlists/{imported}", 404),
        R("delete_playlist", "DELETE", "/api/v2/playlists/{playlist}", 409,
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("import_playlist", "POST", "/api/v2/playlists/import", 409, data=M3U,
          ctype="audio/x-mpegurl", headers={"x-tarnwick-operation-id": "{replayed}"},
          query={"name": "Again", "library_id": "{library}", "dry_run": "false"}),

        # Smart playlists.
        R("create_smart_playlist", "POST", "/api/v2/smart-playlists", 201,
          json={"name": "Oh songs", "rules": SMART}, save={"smart": "id"}),
        R("create_smart_playlist", "POST", "/api/v2/smart-playlists", 422,
          json={"name": "Bad", "rules": BAD_SMART}),
        R("list_smart_playlists", "GET", "/api/v2/smart-playlists", 200,
          query={"include_public": "true"}),
        R("get_smart_playlist", "GET", "/api/v2/smart-playlists/{smart}", 200),
        R("get_smart_playlist", "GET", "/api/v2/smart-playlists/" + NOID, 404),
        R("update_smart_playlist", "PATCH", "/api/v2/smart-playlists/{smart}", 200,
          json={"rules": SMART_YEAR, "public": True}),
        R("update_smart_playlist", "PATCH", "/api/v2/smart-playlists/" + NOID, 404,
          json={"name": "x"}),
        R("update_smart_playlist", "PATCH", "/api/v2/smart-playlists/{smart}", 422,
          json={"rules": BAD_SMART}),
        R("preview_smart_playlist", "POST", "/api/v2/smart-playlists/preview", 200,
          json={"rules": SMART}, read_ok=True),
        R("preview_smart_playlist", "POST", "/api/v2/smart-playlists/preview", 422,
          json={"rules": BAD_SMART}),
        R("delete_smart_playlist", "DELETE", "/api/v2/smart-playlists/{smart}", 204),
        R("delete_smart_playlist", "DELETE", "/api/v2/smart-playlists/{smart}", 404),
        R("create_smart_playlist", "POST", "/api/v2/smart-playlists", 201,
          json={"name": "Kept", "rules": SMART}),

        # Favourites, ratings, bookmarks, plays and the queue.
        R("add_favorite", "PUT", "/api/v2/favorites/track/{t0}", 204),
        R("add_favorite", "PUT", "/api/v2/favorites/album/{album}", 204),
        R("add_favorite", "PUT", "/api/v2/favorites/track/" + NOID, 404),
        R("add_favorite", "PUT", "/api/v2/favorites/planet/{t0}", 422),
        R("add_favorite", "PUT", "/api/v2/favorites/artist/{artist}", 409,
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_favorites", "GET", "/api/v2/favorites", 200),
        R("remove_favorite", "DELETE", "/api/v2/favorites/album/{album}", 204),
        R("remove_favorite", "DELETE", "/api/v2/favorites/track/" + NOID, 404),
        R("remove_favorite", "DELETE", "/api/v2/favorites/planet/{t0}", 422),
        R("remove_favorite", "DELETE", "/api/v2/favorites/album/{album}", 409,
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("set_rating", "PUT", "/api/v2/ratings/track/{t0}", 204, json={"rating": 4}),
        R("set_rating", "PUT", "/api/v2/ratings/track/" + NOID, 404, json={"rating": 4}),
        R("set_rating", "PUT", "/api/v2/ratings/track/{t0}", 422, json={"rating": 9}),
        R("set_rating", "PUT", "/api/v2/ratings/track/{t0}", 409, json={"rating": 2},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_ratings", "GET", "/api/v2/ratings", 200),
        R("set_bookmark", "PUT", "/api/v2/bookmarks/{t1}", 204,
          json={"position_ms": 1500, "comment": "here"}),
        R("set_bookmark", "PUT", "/api/v2/bookmarks/" + NOID, 404, json={"position_ms": 1}),
        R("set_bookmark", "PUT", "/api/v2/bookmarks/{t1}", 422, json={"position_ms": -1}),
        R("set_bookmark", "PUT", "/api/v2/bookmarks/{t1}", 409, json={"position_ms": 7},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_bookmarks", "GET", "/api/v2/bookmarks", 200),
        R("delete_bookmark", "DELETE", "/api/v2/bookmarks/{t1}", 204),
        R("delete_bookmark", "DELETE", "/api/v2/bookmarks/" + NOID, 404),
        R("delete_bookmark", "DELETE", "/api/v2/bookmarks/{t2}", 409,
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("set_bookmark", "PUT", "/api/v2/bookmarks/{t2}", 204, json={"position_ms": 900}),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 204,
          json={"track_id": "{t0}", "submission": True}),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 204,
          json={"track_id": "{t1}", "submission": False}),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 404, json={"track_id": NOID}),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 422,
          json={"track_id": "{t0}", "played_at": -1}),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 409, json={"track_id": "{t2}"},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_now_playing", "GET", "/api/v2/now-playing", 200),
        R("list_history", "GET", "/api/v2/history", 200, query={"limit": 10}),
        R("list_history", "GET", "/api/v2/history", 422, query={"limit": 100000}),
        R("save_queue", "PUT", "/api/v2/queue", 204,
          json={"track_ids": ["{t0}", "{t1}"], "current": "{t1}", "position_ms": 10,
                "client": "sweep"}),
        R("save_queue", "PUT", "/api/v2/queue", 404, json={"track_ids": [NOID]}),
        R("save_queue", "PUT", "/api/v2/queue", 422,
          json={"track_ids": ["{t0}"], "position_ms": -1}),
        R("save_queue", "PUT", "/api/v2/queue", 409, json={"track_ids": []},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("get_queue", "GET", "/api/v2/queue", 200),
        R("get_listening_stats", "GET", "/api/v2/stats", 200,
          query={"period": "7d", "utc_offset_minutes": 60, "limit": 5}),
        R("get_listening_stats", "GET", "/api/v2/stats", 422,
          query={"period": "7d", "utc_offset_minutes": 60, "limit": 100000}),
        R("list_mixes", "GET", "/api/v2/mixes", 200,
          query={"library_id": "{library}", "limit": 10, "utc_offset_minutes": 0},
          save={"mix": "0.id"}),
        R("list_mixes", "GET", "/api/v2/mixes", 422,
          query={"library_id": "{library}", "limit": 100000, "utc_offset_minutes": 0}),
        R("get_mix", "GET", "/api/v2/mixes/{mix}", 200,
          query={"library_id": "{library}", "limit": 10, "utc_offset_minutes": 0}),
        R("get_mix", "GET", "/api/v2/mixes/nomix", 404,
          query={"library_id": "{library}", "limit": 10, "utc_offset_minutes": 0}),
        R("get_mix", "GET", "/api/v2/mixes/{mix}", 422,
          query={"library_id": "{library}", "limit": 100000, "utc_offset_minutes": 0}),
        R("list_similar_songs", "GET", "/api/v2/similar-songs/{t0}", 200, query={"limit": 5}),
        R("list_similar_songs", "GET", "/api/v2/similar-songs/" + NOID, 404,
          query={"limit": 5}),
        R("list_similar_songs", "GET", "/api/v2/similar-songs/{t0}", 422,
          query={"limit": 100000}),

        # Shares.
        R("create_share", "POST", "/api/v2/shares", 201,
          json={"track_ids": ["{t0}", "{t1}"], "description": "listen", "max_visits": 5},
          save={"share": "id"}),
        R("create_share", "POST", "/api/v2/shares", 404, json={"track_ids": [NOID]}),
        R("create_share", "POST", "/api/v2/shares", 422, json={"track_ids": []}),
        R("create_share", "POST", "/api/v2/shares", 409, json={"track_ids": ["{t2}"]},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("list_shares", "GET", "/api/v2/shares", 200),
        R("update_share", "PATCH", "/api/v2/shares/{share}", 200,
          json={"description": "still listening", "clear": ["max_visits"]}),
        R("update_share", "PATCH", "/api/v2/shares/" + NOID, 404, json={"description": "x"}),
        R("update_share", "PATCH", "/api/v2/shares/{share}", 409, json={"description": "z"},
          headers={"x-tarnwick-operation-id": "{replayed}"}),
        R("create_share", "POST", "/api/v2/shares", 201, json={"track_ids": ["{t2}"]},
          save={"spare_share": "id"}),
        R("delete_share", "DELETE", "/api/v2/shares/{spare_share}", 204),
        R("delete_share", "DELETE", "/api/v2/shares/{spare_share}", 404),
        R("delete_share", "DELETE", "/api/v2/shares/{share}", 409,
          headers={"x-tarnwick-operation-id": "{replayed}"}),

        # Client sync.
        R("sync_changes", "GET", "/api/v2/sync/changes", 200, query={"after": 0, "limit": 50}),
        R("sync_changes", "GET", "/api/v2/sync/changes", 422,
          query={"after": 0, "limit": 100000}),
        R("sync_snapshot", "GET", "/api/v2/sync/snapshot", 200),
        R("sync_ack", "PUT", "/api/v2/sync/ack", 204, json={"cursor": 1, "device_id": "{device}"}),
        R("sync_ack", "PUT", "/api/v2/sync/ack", 422, json={"cursor": -1, "device_id": "{device}"}),
        R("sync_socket", "GET", "/api/v2/sync/socket", 101, query={"after": 0}, upgrade=True),
        R("sync_socket", "GET", "/api/v2/sync/socket", 422, query={"after": -1}, upgrade=True),

        # Scrobbling destinations and links.
        R("list_scrobble_destinations", "GET", "/api/v2/scrobble-destinations", 200),
        R("link_scrobble", "PUT", "/api/v2/scrobble-links/maloja/mj", 204,
          json={"secret": "mj-key-1"}),
        R("link_scrobble", "PUT", "/api/v2/scrobble-links/listenbrainz/nowhere", 404,
          json={"secret": "lb-token-1"}),
        R("link_scrobble", "PUT", "/api/v2/scrobble-links/maloja/mj", 422,
          json={"secret": ""}),
        R("list_scrobble_links", "GET", "/api/v2/scrobble-links", 200),
        R("create_scrobble", "POST", "/api/v2/scrobbles", 204,
          json={"track_id": "{t2}", "submission": True}),
        R("list_uncertain_scrobbles", "GET", "/api/v2/scrobble-queue/uncertain", 200),
        R("retry_uncertain_scrobble", "POST",
          "/api/v2/scrobble-queue/uncertain/{uncertain_retry}/retry", 200),
        R("retry_uncertain_scrobble", "POST",
          "/api/v2/scrobble-queue/uncertain/" + NOID + "/retry", 404),
        R("discard_uncertain_scrobble", "DELETE",
          "/api/v2/scrobble-queue/uncertain/{uncertain_discard}", 204),
        R("discard_uncertain_scrobble", "DELETE",
          "/api/v2/scrobble-queue/uncertain/{uncertain_discard}", 404),
        R("authorize_lastfm", "POST", "/api/v2/scrobble-links/lastfm/authorize/fm", 503),
        R("lastfm_callback", "GET", "/api/v2/scrobble-links/lastfm/callback/" + "A" * 43,
          404, auth=None),
        R("unlink_scrobble", "DELETE", "/api/v2/scrobble-links/maloja/mj", 204),
        R("unlink_scrobble", "DELETE", "/api/v2/scrobble-links/planet/lb", 422),

        # Transcoding profiles, radio, podcasts, the update check.
        R("put_transcoding_profile", "PUT", "/api/v2/transcoding-profiles", 200,
          json={"client": "sweep", "format": "opus", "bitrate": 96}),
        R("put_transcoding_profile", "PUT", "/api/v2/transcoding-profiles", 422,
          json={"client": "sweep", "format": "wav9"}),
        R("get_transcoding_profiles", "GET", "/api/v2/transcoding-profiles", 200),
        R("delete_transcoding_profile", "DELETE", "/api/v2/transcoding-profiles", 204,
          query={"client": "sweep"}),
        R("delete_transcoding_profile", "DELETE", "/api/v2/transcoding-profiles", 422,
          query={"client": ""}),
        R("create_radio_station", "POST", "/api/v2/radio-stations", 201, json=STATION,
          save={"station": "id"}),
        R("create_radio_station", "POST", "/api/v2/radio-stations", 422,
          json=dict(STATION, stream_url="ftp://x")),
        R("list_radio_stations", "GET", "/api/v2/radio-stations", 200),
        R("get_radio_station", "GET", "/api/v2/radio-stations/{station}", 200),
        R("get_radio_station", "GET", "/api/v2/radio-stations/" + NOID, 404),
        R("replace_radio_station", "PUT", "/api/v2/radio-stations/{station}", 200,
          json=dict(STATION, name="Loop FM 2")),
        R("replace_radio_station", "PUT", "/api/v2/radio-stations/" + NOID, 404, json=STATION),
        R("replace_radio_station", "PUT", "/api/v2/radio-stations/{station}", 422,
          json=dict(STATION, name="")),
        R("delete_radio_station", "DELETE", "/api/v2/radio-stations/{station}", 204),
        R("delete_radio_station", "DELETE", "/api/v2/radio-stations/{station}", 404),
        R("podcast_overview", "GET", "/api/v2/podcasts", 200),
        R("create_podcast_channel", "POST", "/api/v2/podcasts", 422,
          json={"url": "{feed_url}"}),
        R("create_podcast_channel", "POST", "/api/v2/podcasts", 409,
          json={"url": "{seeded_feed_url}"}),
        R("create_podcast_channel", "POST", "/api/v2/podcasts", 422, json={"url": "nope"}),
        R("create_podcast_channel", "POST", "/api/v2/podcasts", 404, auth="user",
          json={"url": "{feed_url}"}),
        R("get_podcast_channel", "GET", "/api/v2/podcasts/{channel_seeded}", 200),
        R("get_podcast_channel", "GET", "/api/v2/podcasts/" + NOID, 404),
        R("refresh_podcasts", "POST", "/api/v2/podcasts/refresh", 202),
        R("newest_podcast_episodes", "GET", "/api/v2/podcast-episodes/newest", 200,
          query={"count": 5}),
        R("get_podcast_episode", "GET", "/api/v2/podcast-episodes/{episode}", 200),
        R("get_podcast_episode", "GET", "/api/v2/podcast-episodes/" + NOID, 404),
        R("download_podcast_episode", "POST",
          "/api/v2/podcast-episodes/{episode}/download", 202),
        R("download_podcast_episode", "POST",
          "/api/v2/podcast-episodes/" + NOID + "/download", 404),
        R("delete_podcast_episode", "DELETE", "/api/v2/podcast-episodes/{episode}", 204),
        R("delete_podcast_episode", "DELETE", "/api/v2/podcast-episodes/" + NOID, 404),
        R("delete_podcast_channel", "DELETE", "/api/v2/podcasts/{channel_seeded}", 204),
        R("delete_podcast_channel", "DELETE", "/api/v2/podcasts/{channel_seeded}", 404),
        R("get_server_update", "GET", "/api/v2/server/update", 200),
        R("get_server_update", "GET", "/api/v2/server/update", 403, auth="user"),
        R("put_server_update", "PUT", "/api/v2/server/update", 200, json={"enabled": False}),

        # The second account's view, then the endings: libraries and accounts removed.
        R("list_libraries", "GET", "/api/v2/libraries", 200, auth="user"),
        R("get_playlist", "GET", "/api/v2/playlists/{playlist}", 200, auth="user"),
        # The second account's own password and other sessions: its session stays through both.
        R("change_own_password", "PUT", "/api/v2/account/password", 403, auth="user",
          json={"current_password": "not the password", "new_password": "correct horse 4"}),
        R("change_own_password", "PUT", "/api/v2/account/password", 422, auth="user",
          json={"current_password": "correct horse 2", "new_password": "short"}),
        R("change_own_password", "PUT", "/api/v2/account/password", 204, auth="user",
          json={"current_password": "correct horse 2", "new_password": "correct horse 4"}),
        R("end_other_sessions", "DELETE", "/api/v2/account/sessions", 200, auth="user"),
        R("list_libraries", "GET", "/api/v2/libraries", 200, auth="user"),
        R("delete_library", "DELETE", "/api/v2/libraries/{second_library}", 422,
          json={"confirm": "wrong name"}),
        R("delete_library", "DELETE", "/api/v2/libraries/{second_library}", 200,
          json={"confirm": "second renamed"}),
        R("delete_library", "DELETE", "/api/v2/libraries/{second_library}", 404,
          json={"confirm": "second renamed"}),
        R("delete_user", "DELETE", "/api/v2/admin/users/guest", 204),
        R("delete_user", "DELETE", "/api/v2/admin/users/guest", 404),
        R("get_deletion", "GET",
          "/api/v2/admin/deletions/00000000-0000-4000-8000-000000000000", 404),
    ]


# Operations that a request reaches but that no request here can bring to success, and why.
NO_SUCCESS = {
    "lastfm_callback": "its success completes a journey at Last.fm, an outside peer",
    "authorize_lastfm": "the journey needs a public https address, which a server on this "
                        "machine's loopback has not: it answers 503",
    "create_podcast_channel": "a feed is fetched before it is stored, and the fetcher refuses "
                              "every address on this machine",
    "track_spectrogram": "a spectrogram exists only once the analysis, a background task, "
                         "has measured the track",
    "get_deletion": "a deletion stays under way only while it outlasts its request, which takes an "
                    "account with far more plays than the seeded ones",
}

# Answers that break the document where the document is known to be wrong, until it is
# corrected: (operation, status) and what the answer shows.
KNOWN = {
    ("create_podcast_channel", "422"): "an address the subscription refuses before fetching is "
                                       "a validation error, with no `reason`",
    ("put_artist_image", "413"): "a body over the route's limit is refused by the front while "
                                 "it is read, in plain text",
    ("place_tracks", "413"): "a body over the route's limit is refused by the front while it "
                             "is read, in plain text",
}

# Operations no request reaches, and why.
UNREACHED = {}


class Sweep:
    def __init__(self, seed):
        self.seed = seed
        self.v = dict(seed["vars"])
        # A refresh token of the right shape that the server never issued.
        self.v["bogus_refresh"] = "twr_" + "A" * 43
        self.contract = Contract(seed["document"])
        self.base = urllib.parse.urlsplit(self.v["base"])
        self.failures = []
        self.answers = 0
        self.reached = set()
        self.succeeded = set()
        self.derived = set()
        self.cookies = {}
        self.known = []
        self.answered = {}
        self.answer_headers = None  # the last exchange's, for its documented headers

    # -- variables -------------------------------------------------------------------------
    def fill(self, value):
        if isinstance(value, str):
            whole = re.fullmatch(r"\{(\w+)\}", value)
            if whole and not isinstance(self.v.get(whole.group(1)), str):
                return self.v[whole.group(1)]  # a number or a list stays what it is
            return re.sub(r"\{(\w+)\}", lambda m: str(self.v[m.group(1)]), value)
        if isinstance(value, list):
            return [self.fill(x) for x in value]
        if isinstance(value, dict):
            return {k: self.fill(x) for k, x in value.items()}
        return value

    @staticmethod
    def member(body, path):
        value = body
        for part in path.split("."):
            value = value[int(part)] if isinstance(value, list) else value[part]
        return value

    # -- one exchange ----------------------------------------------------------------------
    def exchange(self, r, auth):
        target = self.fill(r.path)
        if target.startswith("http"):
            parts = urllib.parse.urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        if r.query:
            target += ("&" if "?" in target else "?") + urllib.parse.urlencode(
                {k: self.fill(x) for k, x in r.query.items()})
        send = {k: self.fill(x) for k, x in r.headers.items()}
        body = None
        if r.json is not None:
            body = json.dumps(self.fill(r.json)).encode()
            send["content-type"] = "application/json"
        elif r.data is not None:
            body = r.data
            send["content-type"] = r.ctype
        elif r.file is not None:
            with open(self.fill(r.file), "rb") as file:
                body = file.read()
            send["content-type"] = r.ctype
        if auth:
            send["authorization"] = "Bearer " + self.v[auth]
        if r.web and auth is None:
            if self.cookies:
                send["cookie"] = "; ".join(f"{k}={x}" for k, x in self.cookies.items())
        if r.upgrade:
            send.update({"connection": "Upgrade", "upgrade": "websocket",
                         "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ==",
                         "sec-websocket-version": "13"})
        connection = http.client.HTTPConnection(self.base.hostname, self.base.port, timeout=60)
        try:
            if r.announce is not None:
                connection.putrequest(r.method, target, skip_accept_encoding=True)
                if r.ctype:
                    send["content-type"] = r.ctype
                for name, value in dict(send, **{"content-length": str(r.announce)}).items():
                    connection.putheader(name, value)
                connection.endheaders()
            else:
                connection.request(r.method, target, body=body, headers=send)
            response = connection.getresponse()
            content_type = response.getheader("content-type", "")
            if response.status == 101 or content_type.startswith("text/event-stream"):
                data = b""  # a socket or a feed that stays open: the head is the answer
            else:
                data = response.read()
            self.answer_headers = response.headers
            cookies = response.headers.get_all("set-cookie") or []
            for name, header in r.save_header.items():
                if response.getheader(header) is not None:
                    self.v[name] = response.getheader(header)
        finally:
            connection.close()
        if r.web:
            for cookie in cookies:
                name, _, rest = cookie.partition("=")
                self.cookies[name.strip()] = rest.split(";", 1)[0]
            if "tarnwick-csrf" in self.cookies:
                self.v["csrf"] = self.cookies["tarnwick-csrf"]
        return response.status, content_type, data, target

    def judge(self, op, method, target, status, content_type, data, expected, headers=None):
        self.answers += 1
        where = f"{op} ({method} {target})"
        if status != expected:
            self.failures.append(
                f"{where}: status {status}, the table expects {expected}: {data[:300]!r}")
        documented = str(status) in self.contract.operations[op][2]["responses"]
        self.answered.setdefault(op, set()).add(str(status))
        if documented or str(status) in FRONT_STATUSES:
            self.reached.add(op)
        if 200 <= status < 400 or status == 101:
            self.succeeded.add(op)
        failures = self.contract.answer_failures(op, status, content_type, data)
        if headers is not None:
            failures += self.contract.header_failures(op, status, headers)
        for failure in failures:
            if (op, str(status)) in KNOWN:
                self.known.append(f"{failure} ({method} {target})")
                continue
            self.failures.append(f"{failure} ({method} {target}): {data[:300]!r}")

    def send(self, r):
        documented = self.contract.operations[r.op][2]
        responses = documented["responses"]
        public = documented.get("security") == []
        if r.derive and r.op not in self.derived and not public:
            self.derived.add(r.op)
            if "401" in responses and r.auth:
                self.once(r, None, 401)
            if "403" in responses and r.method in WRITES and r.auth == "admin" and not r.read_ok:
                self.once(r, "read", 403)
        self.once(r, r.auth, r.status)

    def once(self, r, auth, expected):
        status, content_type, data, target = self.exchange(r, auth)
        self.judge(r.op, r.method, target, status, content_type, data, expected,
                   self.answer_headers)
        if status == expected and r.save and auth == r.auth and data:
            try:
                body = json.loads(data)
                for name, path in r.save.items():
                    self.v[name] = self.member(body, path)
            except (ValueError, KeyError, IndexError, TypeError) as error:
                self.failures.append(f"{r.op}: could not take {r.save} from the answer: {error}")

    def run(self):
        for recorded in self.seed.get("recorded", []):
            with open(recorded["body_file"], "rb") as file:
                data = file.read()
            self.judge(recorded["operation"], recorded["method"], recorded["target"],
                       recorded["status"], recorded["content_type"], data, recorded["status"])
        for step in table():
            if isinstance(step, Do):
                try:
                    step.function(self)
                except Exception as error:  # noqa: BLE001 - a helper step failing is a failure
                    self.failures.append(f"helper step {step.function.__name__}: {error}")
                continue
            try:
                self.send(step)
            except (KeyError, OSError, http.client.HTTPException) as error:
                self.failures.append(f"{step.op} ({step.method} {step.path}): {error!r}")
        for op in sorted(self.contract.operations):
            if op not in self.reached and op not in UNREACHED:
                self.failures.append(f"{op}: no request reached this operation")
            elif op not in self.succeeded and op not in NO_SUCCESS and op not in UNREACHED:
                self.failures.append(f"{op}: no request succeeded")
        for op in sorted(set(UNREACHED) | set(NO_SUCCESS)):
            if op not in self.contract.operations:
                self.failures.append(f"{op}: named in the sweep's tables but not documented")
        # What the document lists that no request here brought about: a refusal that needs
        # another configuration, a full server, or a peer outside this machine.
        unanswered = 0
        for op in sorted(self.contract.operations):
            missing = [status for status in self.contract.operations[op][2]["responses"]
                       if status not in self.answered.get(op, set())]
            if missing:
                unanswered += len(missing)
                print(f"unanswered {op}: {' '.join(missing)}")
        for known in self.known:
            print("KNOWN", known)
        # A known finding that no answer shows any more has been corrected: its entry can go.
        for op, status in sorted(KNOWN):
            if not any(line.startswith(f"{op} {status}") for line in self.known):
                print(f"KNOWN entry {op} {status} matched no answer: remove it")
        for failure in self.failures:
            print("FAIL", failure)
        total = len(self.contract.operations)
        print(f"{self.answers} answers checked; {len(self.reached)} of {total} operations "
              f"reached, {len(self.succeeded)} with a success; {unanswered} documented "
              f"statuses unanswered; {len(self.known)} known findings; "
              f"{len(self.failures)} failures")
        return 1 if self.failures else 0


# -- steps that talk to the fakes, not to the server under test -------------------------------
def visit_provider(sweep):
    """The browser's visit at the fake provider: its redirect back carries the code."""
    parts = urllib.parse.urlsplit(sweep.v["redirect_to"])
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        connection.request("GET", parts.path + "?" + parts.query)
        location = connection.getresponse().getheader("location", "")
    finally:
        connection.close()
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)
    sweep.v["code"] = query["code"][0]


def provider_subject(subject):
    """Scripts the fake provider's next ID tokens to name `subject`."""

    def step(sweep):
        parts = urllib.parse.urlsplit(sweep.v["provider"])
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        try:
            body = json.dumps({"claims": {"sub": subject, "preferred_username": subject}})
            connection.request("POST", "/control", body=body,
                               headers={"content-type": "application/json"})
            connection.getresponse().read()
        finally:
            connection.close()

    step.__name__ = "provider_subject"
    return step


def sql(statement):
    """A change the API does not offer, made in the server's database."""

    def step(sweep):
        import sqlite3

        with sqlite3.connect(sweep.v["database"]) as connection:
            connection.execute(statement)

    step.__name__ = "sql"
    return step


def authorization_code(sweep):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(sweep.v["authorized"]).query)
    sweep.v["grant_code"] = query["code"][0]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as file:
        seed = json.load(file)
    with open(seed["document_file"], encoding="utf-8") as file:
        seed["document"] = json.load(file)
    started = time.monotonic()
    outcome = Sweep(seed).run()
    print(f"sweep took {time.monotonic() - started:.1f} s")
    return outcome


if __name__ == "__main__":
    socket.setdefaulttimeout(60)
    sys.exit(main(sys.argv))
