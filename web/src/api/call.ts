// One typed call of the JSON API: the path, its parameters, the query and the body are checked
// against the document at compile time, and the answer has the document's type. The area modules
// beside this file (catalog.ts, playlists.ts, ...) hold every path the client calls, each behind a
// function named after what it does; pages call those, never a path of their own.
import { api, query as queryString, type ApiOptions } from '../api';
import {
    apiPath,
    type Answer,
    type ApiPath,
    type MethodOf,
    type PathParams,
    type Query,
    type RequestBody,
} from './schema';

type Options<P extends ApiPath, M extends MethodOf<P>> = Omit<
    ApiOptions,
    'method' | 'body' | 'raw'
> & {
    query?: Query<P, M>;
    /** The JSON body the operation reads (or the bytes of an upload). */
    body?: RequestBody<P, M> | Blob | FormData | string;
} & ([PathParams<P>] extends [never]
        ? { params?: undefined }
        : { params: { [K in keyof PathParams<P>]: string | number } });

type QueryValues = Record<string, string | number | boolean | null | undefined>;

function address<P extends ApiPath, M extends MethodOf<P>>(
    path: P,
    options: Options<P, M>,
): string {
    const filled = (apiPath as (template: string, params?: object) => string)(path, options.params);
    return filled + (options.query ? queryString(options.query as QueryValues) : '');
}

function apiOptions(method: string, options: object): ApiOptions {
    const rest: Record<string, unknown> = { ...options, method: method.toUpperCase() };
    delete rest.query;
    delete rest.params;
    return rest as ApiOptions;
}

/** Calls an operation and answers its parsed JSON (undefined for an empty answer). */
export function call<P extends ApiPath, M extends MethodOf<P>>(
    method: M,
    path: P,
    ...[options]: [PathParams<P>] extends [never] ? [Options<P, M>?] : [Options<P, M>]
): Promise<Answer<P, M>> {
    const given = (options ?? {}) as Options<P, M>;
    return api<Answer<P, M>>(address(path, given), apiOptions(method, given));
}

/** Calls an operation and answers the Response itself (media, files); failures still throw. */
export function callRaw<P extends ApiPath, M extends MethodOf<P>>(
    method: M,
    path: P,
    ...[options]: [PathParams<P>] extends [never] ? [Options<P, M>?] : [Options<P, M>]
): Promise<Response> {
    const given = (options ?? {}) as Options<P, M>;
    return api<Response>(address(path, given), { ...apiOptions(method, given), raw: true });
}
