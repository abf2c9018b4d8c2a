// The client's names for the JSON API's shapes, all taken from the types generated from
// /openapi.json at build time (generated.d.ts): a component by its name, and an operation's path
// parameters, query, request body and answer by its path and method. A change of the API that
// the client does not follow fails the type check.
//
// Path builders: `apiPath('/api/v2/albums/{album_id}', { album_id })` accepts only a path the
// API documents and exactly the parameters that path names, and writes each one URL-encoded.
import type { components, paths } from './generated';

/** A component of the document by its name: `Schema<'AlbumItem'>`. */
export type Schema<Name extends keyof components['schemas']> = components['schemas'][Name];

/** Every path the document describes ("/api/v2/albums/{album_id}", "/health", ...). */
export type ApiPath = keyof paths;

type Method = 'get' | 'put' | 'post' | 'delete' | 'patch';

/** The methods the document gives a path. */
export type MethodOf<P extends ApiPath> = {
    [M in Method]: paths[P][M] extends undefined ? never : M;
}[Method];

type Operation<P extends ApiPath, M extends MethodOf<P>> = NonNullable<paths[P][M]>;

type OperationParameters<P extends ApiPath, M extends MethodOf<P>> =
    Operation<P, M> extends { parameters: infer X } ? X : never;

/** The path parameters of a path (the same for each of its methods), or never when it has none. */
export type PathParams<P extends ApiPath> =
    OperationParameters<P, MethodOf<P>> extends { path: infer X } ? X : never;

/**
 * The query an operation takes. Every member is optional here: the document marks the query
 * parameters that have a default as required, and the server reads each one as optional, so
 * the client sends only what it means.
 */
export type Query<P extends ApiPath, M extends MethodOf<P> = 'get' & MethodOf<P>> =
    OperationParameters<P, M> extends { query?: infer X } ? Partial<NonNullable<X>> : never;

type Json<Content> = Content extends { content: { 'application/json': infer B } } ? B : never;

/** The JSON body an operation reads. */
export type RequestBody<P extends ApiPath, M extends MethodOf<P>> =
    Operation<P, M> extends { requestBody?: infer B } ? Json<NonNullable<B>> : never;

type Responses<P extends ApiPath, M extends MethodOf<P>> =
    Operation<P, M> extends { responses: infer R } ? R : never;

/** The JSON body of an operation's success (200, else 201, else 202); never when it has none. */
export type Answer<P extends ApiPath, M extends MethodOf<P> = 'get' & MethodOf<P>> =
    Responses<P, M> extends { 200: infer R }
        ? Json<R>
        : Responses<P, M> extends { 201: infer R }
          ? Json<R>
          : Responses<P, M> extends { 202: infer R }
            ? Json<R>
            : never;

type PathArguments<P extends ApiPath> = [PathParams<P>] extends [never]
    ? []
    : [params: { [K in keyof PathParams<P>]: string | number }];

/** The address of a documented path with its parameters filled in, each one URL-encoded. */
export function apiPath<P extends ApiPath>(template: P, ...args: PathArguments<P>): string {
    const params = (args[0] ?? {}) as Record<string, string | number>;
    return template.replace(/\{([^}]+)\}/g, (_, name: string) => {
        const value = params[name];
        if (value === undefined) throw new Error(`No value for {${name}} in ${template}`);
        return encodeURIComponent(String(value));
    });
}
